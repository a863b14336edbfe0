# cython: language_level=3
# distutils: language = c++
#
# A thread start that passes for the interpreter's own, a builtin function
# of the _thread module, but fails: after the thread has begun, as the
# interpreter's own does when memory runs out while it returns the new
# thread's id, or before, as when an audit hook refuses the start. Built
# only for the tests.

from cpython.object cimport PyObject
from cpython.ref cimport Py_INCREF

cdef extern from *:
    """
    static PyObject* late_failing_real_start = NULL;
    static long late_failing_calls = 0;
    static PyObject* late_failing_error = NULL;
    static int late_failing_begins = 1;

    static PyObject* late_failing_start(PyObject* module, PyObject* args) {
        ++late_failing_calls;
        if (late_failing_begins) {
            PyObject* ident = PyObject_Call(late_failing_real_start, args, NULL);
            if (ident == NULL) return NULL;
            Py_DECREF(ident);
        }
        PyErr_SetNone(late_failing_error);
        return NULL;
    }

    static PyMethodDef late_failing_start_def = {
        "start_new_thread", late_failing_start, METH_VARARGS, NULL};

    static PyObject* late_failing_replace(PyObject* thread_module) {
        PyObject* start;
        int failed;
        late_failing_real_start = PyObject_GetAttrString(thread_module, "start_new_thread");
        if (late_failing_real_start == NULL) return NULL;
        start = PyCFunction_NewEx(&late_failing_start_def, thread_module, NULL);
        if (start == NULL) return NULL;
        failed = PyObject_SetAttrString(thread_module, "start_new_thread", start);
        Py_DECREF(start);
        if (failed) return NULL;
        Py_RETURN_NONE;
    }
    """
    object late_failing_replace(object thread_module)
    long late_failing_calls
    PyObject* late_failing_error
    int late_failing_begins


def install(error=MemoryError, begin=True):
    """Puts the failing start in the place of _thread.start_new_thread: it
    raises error, after starting the thread when begin is true."""
    import _thread
    global late_failing_begins, late_failing_error
    Py_INCREF(error)
    late_failing_error = <PyObject*>error
    late_failing_begins = begin
    late_failing_replace(_thread)


def calls():
    """How many times the failing start was called."""
    return late_failing_calls
