# cython: language_level=3
# distutils: language = c++
#
# A thread start that passes for the interpreter's own, a builtin function
# of the _thread module, but fails after the thread has begun, as the
# interpreter's own does when memory runs out while it returns the new
# thread's id. Built only for the tests.

cdef extern from *:
    """
    static PyObject* late_failing_real_start = NULL;
    static long late_failing_calls = 0;

    static PyObject* late_failing_start(PyObject* module, PyObject* args) {
        PyObject* ident = PyObject_Call(late_failing_real_start, args, NULL);
        ++late_failing_calls;
        if (ident == NULL) return NULL;
        Py_DECREF(ident);
        return PyErr_NoMemory();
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


def install():
    """Puts the failing start in the place of _thread.start_new_thread."""
    import _thread
    late_failing_replace(_thread)


def calls():
    """How many threads the failing start has begun."""
    return late_failing_calls
