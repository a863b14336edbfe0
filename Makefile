# make install           build and install the package (vedized) into this Python
# make test              every test: native (GoogleTest, plain, under ASan+UBSan and TSan)
#                        and Python (pytest, against the installed package and against
#                        its ASan and TSan builds, each run checking that every handle
#                        of the local store is freed by the end:
#                        tests/plugins/handle_check.py); first installs what the tests
#                        need (make test-deps)
# make test-deps         pip upgraded when older than 23.1, then the package with its
#                        test extra (pytest, hypothesis, Cython, mypy, CMake, Ninja)
#                        into this Python unless that install is current, and
#                        GoogleTest through apt-get when it is missing and we are root
#                        (otherwise it stops, naming the package to install)
# make test-native       the native tests, built by the root CMake project with
#                        VZO_BUILD_TESTS (build/native)
# make test-asan         the native tests under AddressSanitizer + UndefinedBehaviorSanitizer
# make test-tsan         the native tests under ThreadSanitizer (part of make test)
# make test-python-asan  the module built with ASan+UBSan into a folder of its own
#                        (build/py-asan-site, unless that build is current), the Python
#                        tests run under it, and a LeakSanitizer check of the process
#                        (tests/plugins/lsan_check.py) and the handle check once they
#                        are done
# make test-python-tsan  the same with ThreadSanitizer (build/py-tsan-site)
PYTHON ?= python3
JOBS ?= 2
CXX ?= g++
# The interpreter's own scripts folder comes first on the path, so the CMake,
# Ninja and Cython installed with the test extra are the ones the builds use,
# whether or not its environment is activated.
PYTHON_SCRIPTS := $(shell $(PYTHON) -c 'import sysconfig; print(sysconfig.get_path("scripts"))' 2>/dev/null)
export PATH := $(if $(PYTHON_SCRIPTS),$(PYTHON_SCRIPTS):)$(PATH)
NATIVE_BUILD ?= build/native
ASAN_BUILD ?= build/native-asan
TSAN_BUILD ?= build/native-tsan
# The sanitizers' runtimes, loaded first into the interpreter, which is not
# built with them.
LIBASAN = $(shell $(CXX) -print-file-name=libasan.so)
LIBTSAN = $(shell $(CXX) -print-file-name=libtsan.so)

# The native tests, built by the root project (VZO_BUILD_TESTS, without the
# module) in a build directory of their own, and run: the directory, the
# VZO_SANITIZE value (empty for none), then for a sanitizer what a first short
# run prints where this machine refuses it, and the shell that adapts the run
# there (sanitizer_probe). A tree configured from another source folder (the
# former tests/native project) is made afresh.
define native_tests
	@if [ -f $(1)/CMakeCache.txt ] && \
	    ! grep -qxF 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)' $(1)/CMakeCache.txt; then \
	  echo "make test: $(1) was configured from another folder: making it afresh"; rm -rf $(1); \
	fi
	cmake -S . -B $(1) -G Ninja -DVZO_BUILD_TESTS=ON -DVZO_BUILD_MODULE=OFF -DVZO_SANITIZE=$(2)
	cmake --build $(1) -j $(JOBS)
	$(if $(3),@run=; $(call sanitizer_probe,$(1),$(3),$(4)) $$run )ctest --test-dir $(1) --output-on-failure -j $(JOBS)
endef

# A first short run of the tests in $(1): where it prints $(2), the shell $(3)
# adapts the run that follows (it may export options, or set run, a prefix of
# the test command).
sanitizer_probe = if $(1)/client_tests --gtest_filter='StatusTest.*' 2>&1 | grep -q "$(2)"; then $(3); fi;

# LeakSanitizer needs ptrace; where a container refuses it, the run goes on
# with leak detection off (the handle counts still check every test) instead
# of failing every test.
ASAN_REFUSED = LeakSanitizer has encountered a fatal error
ASAN_FALLBACK = echo "LeakSanitizer cannot run here: leak detection is off for this run"; \
  export ASAN_OPTIONS=detect_leaks=0
# ThreadSanitizer refuses some randomised memory layouts of newer kernels
# ("unexpected memory mapping"); there the run goes on with address-space
# randomisation off for the tests.
TSAN_REFUSED = unexpected memory mapping
TSAN_FALLBACK = echo "ThreadSanitizer needs a fixed layout here: randomisation is off for this run"; \
  run="setarch $$(uname -m) -R"

# Each install of this checkout that make test makes is skipped when the same
# one is current: same interpreter, same command, the files the build reads
# (PACKAGE_SOURCES) unchanged in name, content and time, the same build
# settings in the environment and the same compilers, and what it installed
# still there as it left it (tests/install_unless_current.py).
PACKAGE_SOURCES = pyproject.toml CMakeLists.txt README.md cmake include python src store
INSTALL_UNLESS_CURRENT = $(PYTHON) tests/install_unless_current.py

# The package built with a sanitizer into build/py-$(1)-site: its short name,
# then the VZO_SANITIZE value.
define sanitized_package
	@$(INSTALL_UNLESS_CURRENT) --target build/py-$(1)-site \
	  --doing "make test: building the package with the $(2) sanitizer into build/py-$(1)-site (quiet, about a minute the first time)" \
	  --current "make test: build/py-$(1)-site holds the package built with the $(2) sanitizer by this Python from these sources and settings: not building it again" \
	  $(PACKAGE_SOURCES) -- \
	  $(PYTHON) -m pip install --quiet --upgrade --target build/py-$(1)-site \
	  -Cbuild-dir='build/py-$(1)-{wheel_tag}' \
	  -Ccmake.define.VZO_SANITIZE=$(2) -Ccmake.build-type=RelWithDebInfo .
endef

.PHONY: install test test-deps test-native test-asan test-tsan test-python \
        test-python-asan test-python-tsan

install:
	@echo "make install: building and installing the package (quiet, about 20 s; pip install -v . shows the build)"
	$(PYTHON) -m pip install --quiet .

test: test-deps test-native test-asan test-tsan test-python test-python-asan test-python-tsan

# GoogleTest is found when the compiler can include it; Debian's package is
# libgtest-dev. The Python side is the package itself with its test extra.
test-deps:
	@command -v $(CXX) >/dev/null || { \
	  echo "make test: no C++ compiler '$(CXX)': install g++ (apt-get install g++)" >&2; exit 1; }
	@if ! echo '#include <gtest/gtest.h>' | $(CXX) -std=c++17 -fsyntax-only -x c++ - 2>/dev/null; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	    echo "make test: GoogleTest is missing; installing libgtest-dev"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get install -y -qq libgtest-dev </dev/null || exit 1; \
	  else \
	    echo "make test: GoogleTest is missing: install the package libgtest-dev" \
	         "(apt-get install libgtest-dev) and run make test again" >&2; \
	    exit 1; \
	  fi; \
	fi
	@if ! $(PYTHON) -c 'import pip, sys; sys.exit(tuple(map(int, pip.__version__.split(".")[:2])) < (23, 1))' 2>/dev/null; then \
	  echo "make test: upgrading pip in this Python (quiet; the sanitizer builds need 23.1 or later)"; \
	  $(PYTHON) -m pip install --quiet --upgrade pip; \
	fi
	@$(INSTALL_UNLESS_CURRENT) \
	  --doing "make test: installing the package with its test extra (quiet, about half a minute the first time)" \
	  --current "make test: the package with its test extra is installed in this Python from these sources and settings: not installing it again" \
	  $(PACKAGE_SOURCES) -- $(PYTHON) -m pip install --quiet ".[test]"

test-native: test-deps
	$(call native_tests,$(NATIVE_BUILD))

test-asan: export UBSAN_OPTIONS = print_stacktrace=1
test-asan: test-deps
	$(call native_tests,$(ASAN_BUILD),address,$(ASAN_REFUSED),$(ASAN_FALLBACK))

test-tsan: export TSAN_OPTIONS = halt_on_error=1 second_deadlock_stack=1
test-tsan: test-deps
	$(call native_tests,$(TSAN_BUILD),thread,$(TSAN_REFUSED),$(TSAN_FALLBACK))

test-python: test-deps
	PYTHONPATH=$(CURDIR)/tests/plugins $(PYTHON) -m pytest -q -p handle_check tests/python

# LeakSanitizer gets no suppressions: the leak check judges each leak itself,
# so that no leak whose stack runs through our code can pass. Under an
# interpreter whose code has no symbol table (Debian's own python3) it judges
# by the files a leak's stack runs through, which needs stacks unwound
# through the interpreter's frames by the unwind tables: lsan_check.py
# --unwind names the unwinder this interpreter needs.
test-python-asan: test-deps
	$(call sanitized_package,asan,address)
	env LD_PRELOAD=$(LIBASAN) PYTHONMALLOC=malloc \
	  PYTHONPATH=$(CURDIR)/build/py-asan-site:$(CURDIR)/tests/plugins \
	  ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0 \
	  LSAN_OPTIONS=$$($(PYTHON) tests/plugins/lsan_check.py --unwind) \
	  UBSAN_OPTIONS=print_stacktrace=1 \
	  $(PYTHON) -m pytest -q -p lsan_check -p handle_check tests/python

test-python-tsan: test-deps
	$(call sanitized_package,tsan,thread)
	env LD_PRELOAD=$(LIBTSAN) \
	  PYTHONPATH=$(CURDIR)/build/py-tsan-site:$(CURDIR)/tests/plugins \
	  TSAN_OPTIONS='halt_on_error=1 second_deadlock_stack=1' \
	  $(PYTHON) -m pytest -q -p handle_check tests/python
