# Text conversions and the compatibility bindings: encode_file_path,
# ordered_dict, pickle, tobytes and frombytes, bound in this order.


def encode_file_path(path):
    if isinstance(path, str):
        return path.encode("utf-8")
    return path


ordered_dict = dict

pickle = _pickle_module()


def tobytes(o):
    """
    Encode a unicode or bytes string to bytes.

    Parameters
    ----------
    o : str or bytes
        Input string.
    """
    # Exact str takes the direct encoder, which gives what its encode method
    # gives without looking the method up; a subclass may override encode.
    if type(o) is str:
        return (<str>o).encode("utf8")
    if isinstance(o, str):
        return o.encode("utf8")
    return o


def frombytes(o, *, safe=False):
    """
    Decode the given bytestring to unicode.

    Parameters
    ----------
    o : bytes-like
        Input object.
    safe : bool, default False
    """
    if safe:
        return o.decode("utf8", errors="replace")
    return o.decode("utf8")
