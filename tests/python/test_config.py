"""Config: typed access to the configuration store, conversions and texts."""

import pytest

from vedized import _fs

I32 = "value too large to convert to int32_t"
NOT_INT = "an integer is required"


def test_a_new_config_is_empty_whatever_it_is_given():
    config = _fs.Config(1, "x", key="value")
    assert not config.contains("k")
    assert (config.get("k"), config.getInt32("k"), config.getInt64("k"),
            config.getDouble("k"), config.getBool("k")) == ("", 0, 0, 0.0, False)
    assert type(config.getDouble("k")) is float


def test_text_bytes_and_bytearray_keys_name_one_entry():
    config = _fs.Config()
    config.set("\u00e9", "text")
    assert config.get(b"\xc3\xa9") == "text"
    config.set(bytearray(b"\xc3\xa9"), b"bytes")
    assert config.get("\u00e9") == "bytes"


@pytest.mark.parametrize("key", [None, 1, memoryview(b"k")])
def test_keys_that_are_not_text_or_bytes_change_nothing(key):
    config = _fs.Config()
    with pytest.raises(TypeError):
        config.set(key, "v")
    with pytest.raises(TypeError):
        config.contains(key)
    # The key converts before the value; the value is refused all the same.
    with pytest.raises(TypeError):
        config.set("k", key)
    assert not config.contains("k")


def test_values_come_back_whole():
    config = _fs.Config()
    config.set("empty", "")
    config.set("zero", b"a\x00b")
    assert config.contains("empty") and config.get("empty", "other") == ""
    assert config.get("zero") == "a\x00b"


def test_get_decodes_values_and_defaults_strictly():
    config = _fs.Config()
    assert config.get("missing", b"d\xc3\xa9") == "d\u00e9"
    with pytest.raises(UnicodeDecodeError):
        config.get("missing", b"\xff")
    config.set("bad", b"\xff")
    assert config.contains("bad")
    with pytest.raises(UnicodeDecodeError):
        config.get("bad")
    # The default converts even when the key is present.
    config.set("k", "v")
    with pytest.raises(TypeError):
        config.get("k", None)


@pytest.mark.parametrize("method, value, stored", [
    ("setInt32", 2**31 - 1, "2147483647"),
    ("setInt32", -2**31, "-2147483648"),
    ("setInt32", 2.9, "2"),
    ("setInt32", -2.9, "-2"),
    ("setInt32", True, "1"),
    ("setInt64", 2**63 - 1, "9223372036854775807"),
    ("setInt64", -5, "-5"),
    ("setDouble", 1, "1.000000"),
    ("setDouble", 0.5, "0.500000"),
    ("setDouble", 0.0000001, "0.000000"),
    ("setBool", True, "1"),
    ("setBool", "false", "1"),
    ("setBool", None, "0"),
    ("setBool", [], "0"),
    ("setBool", "", "0"),
])
def test_typed_setters_store_text(method, value, stored):
    config = _fs.Config()
    getattr(config, method)("k", value)
    assert config.get("k") == stored


@pytest.mark.parametrize("method, value, error, text", [
    ("setInt32", 2**31, OverflowError, I32),
    ("setInt32", -2**31 - 1, OverflowError, I32),
    ("setInt32", 2**64, OverflowError, None),
    ("setInt32", "1", TypeError, NOT_INT),
    ("setInt64", 2**63, OverflowError, None),
    ("setInt64", None, TypeError, NOT_INT),
    ("setDouble", "1.5", TypeError, None),
    ("setDouble", 10**400, OverflowError, None),
])
def test_typed_values_are_converted_before_the_key(method, value, error, text):
    config = _fs.Config()
    # The key is invalid too: the value's error is the one reported.
    with pytest.raises(error) as caught:
        getattr(config, method)(None, value)
    if text is None:
        assert I32 not in str(caught.value)
    else:
        assert str(caught.value) == text


def test_typed_defaults():
    config = _fs.Config()
    config.set("k", "5")
    with pytest.raises(OverflowError, match=I32):
        config.getInt32("k", 2**31)
    assert config.getInt32("missing", 2.9) == 2
    assert config.getInt64("missing", -2**63) == -2**63
    assert config.getDouble("missing", 2) == 2.0 and type(config.getDouble("missing", 2)) is float
    assert config.getBool("missing", "no") is True
    config.setBool("flag", True)
    assert config.getInt32("flag") == 1 and config.getBool("flag") is True


def test_unparseable_values_give_the_default_and_one_stderr_line_per_read(capfd):
    config = _fs.Config()
    config.set("n", "12 ")
    assert config.getInt64("n", 7) == 7
    assert config.getInt32("n", 8) == 8
    config.set("b", "yes")
    assert config.getBool("b", True) is True
    assert config.getDouble("missing", 1.5) == 1.5
    assert capfd.readouterr().err == ("Invalid int64_t type: 12 \n"
                                      "Invalid int32_t type: 12 \n"
                                      "Invalid bool type: yes\n")


def test_argument_errors():
    config = _fs.Config()
    cases = [
        (lambda: config.set("k"), r"set\(\) takes exactly 2 positional arguments \(1 given\)"),
        (lambda: config.get(), r"get\(\) takes at least 1 positional argument \(0 given\)"),
        (lambda: config.getInt32("a", 1, 2),
         r"getInt32\(\) takes at most 2 positional arguments \(3 given\)"),
        (lambda: config.contains(), r"contains\(\) takes exactly 1 positional argument \(0 given\)"),
        (lambda: config.get("k", dflt=1), r"get\(\) got an unexpected keyword argument 'dflt'"),
        (lambda: config.get("k", key="k"), r"get\(\) got multiple values for keyword argument 'key'"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError, match=f"^{text}$"):
            call()
    config.set(key="k", value="v")
    assert config.get(key="k", default="d") == "v"


def test_no_container_protocol_and_no_foreign_self():
    config = _fs.Config()
    with pytest.raises(TypeError):
        "k" in config
    with pytest.raises(TypeError, match="doesn't apply to a 'NoneType' object"):
        _fs.Config.get(None, "k")
    with pytest.raises(TypeError, match="doesn't apply to a 'FileInfo' object"):
        _fs.Config.setInt32(_fs.FileInfo("a"), "k", 1)


# ---- native method table -----------------------------------------------------

class Overriding(_fs.Config):
    def get(self, key, default=""):
        return ("override", key, default)

    def getInt32(self, key, default=0):
        return 2**40 + default

    def getInt64(self, key, default=0):
        return -1

    def getDouble(self, key, default=0.0):
        return 3

    def getBool(self, key, default=False):
        return "yes"

    def contains(self, key):
        return []

    def set(self, key, value):
        super().set(key, "overridden " + value)


def test_table_entries_honour_an_override_only_with_the_flag_clear(native_probe):
    config = Overriding()
    config.setInt32("k", 5)
    # The override's results, converted to the entries' result types.
    assert native_probe.config_getters(config, "k", False) == (
        ("override", "k", ""), 2**40, -1, 3.0, True, False, ("override", "k", "d"), 2**40 + 7)
    assert native_probe.config_getters(config, "k", True) == ("5", 5, 5, 5.0, False, True, "5", 5)
    native_probe.config_set(config, "s", "v", False)
    assert _fs.Config.get(config, "s") == "overridden v"
    native_probe.config_set(config, "s", "v", True)
    assert _fs.Config.get(config, "s") == "v"


def test_table_entries_on_a_plain_config(native_probe):
    config = _fs.Config()
    native_probe.config_setInt64(config, "k", -2**63, False)
    assert native_probe.config_getters(config, "k", False) == (
        str(-2**63), 0, -2**63, float(-2**63), False, True, str(-2**63), 7)


def test_wrap_shares_the_store_and_refuses_an_empty_handle(native_probe):
    config = _fs.Config()
    twin = native_probe.config_rewrap(config)
    assert type(twin) is _fs.Config and twin is not config
    twin.set("k", "shared")
    del twin
    assert config.get("k") == "shared"
    with pytest.raises(ValueError):
        native_probe.config_wrap_empty()


def test_unwrap_safe(native_probe):
    assert native_probe.config_unwrap_safe(Overriding()) is True
    with pytest.raises(TypeError, match=r"^Expected Config instance, got <class 'NoneType'>$"):
        native_probe.config_unwrap_safe(None)


def test_a_connection_reads_the_store_not_the_overrides(connect_fs, uri):
    class Lying(_fs.Config):
        def get(self, key, default=""):
            return ""

        def contains(self, key):
            return False

    config = Lying()
    config.set("vzo.test.fail.mkdir", "3009:injected")
    fs = _fs.connect(uri, "tester", config)
    with pytest.raises(IOError) as caught:
        fs.mkdir("d")
    assert caught.value.args == (b"mkdir failed: injected",)
