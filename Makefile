# make install   build and install the package (vedized) into this Python
# make test      every test: native (GoogleTest) and Python (pytest)
PYTHON ?= python3
NATIVE_BUILD ?= build/native

.PHONY: install test test-native test-python

install:
	$(PYTHON) -m pip install --quiet .

test: test-native test-python

test-native:
	cmake -S tests/native -B $(NATIVE_BUILD) -G Ninja
	cmake --build $(NATIVE_BUILD)
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure

test-python: install
	$(PYTHON) -m pytest -q tests/python
