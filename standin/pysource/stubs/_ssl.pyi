"""Stub of the compiled module _ssl for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Certificate:
    def get_info(self, /): ...
    def public_bytes(self, *args, **kwargs): ...


class MemoryBIO:
    @property
    def eof(self): """Whether the memory BIO is at EOF."""
    @property
    def pending(self): """The number of bytes pending in the memory BIO."""
    def read(self, size=-1, /): """Read up to size bytes from the memory BIO."""
    def write(self, b, /): """Writes the bytes b into the memory BIO."""
    def write_eof(self, /): """Write an EOF marker to the memory BIO."""


class SSLCertVerificationError(SSLError, ValueError):
    """A certificate could not be verified."""


class SSLEOFError(SSLError):
    """SSL/TLS connection terminated abruptly."""


class SSLError(OSError):
    """An error occurred in the SSL implementation."""


class SSLSession:
    @property
    def has_ticket(self): """Does the session contain a ticket?"""
    @property
    def id(self): """Session id"""
    @property
    def ticket_lifetime_hint(self): """Ticket life time hint."""
    @property
    def time(self): """Session creation time (seconds since epoch)."""
    @property
    def timeout(self): """Session timeout (delta in seconds)."""


class SSLSyscallError(SSLError):
    """System error when attempting SSL operation."""


class SSLWantReadError(SSLError):
    """Non-blocking SSL socket needs to read more data
before the requested operation can be completed."""


class SSLWantWriteError(SSLError):
    """Non-blocking SSL socket needs to write more data
before the requested operation can be completed."""


class SSLZeroReturnError(SSLError):
    """SSL/TLS session closed cleanly."""


class _SSLContext:
    @property
    def _host_flags(self): ...
    @property
    def _msg_callback(self): ...
    def _set_alpn_protocols(self, protos, /): ...
    def _wrap_bio(self, /, incoming, outgoing, server_side, server_hostname=None, *, owner=None, session=None): ...
    def _wrap_socket(self, /, sock, server_side, server_hostname=None, *, owner=None, session=None): ...
    def cert_store_stats(self, /): """Returns quantities of loaded X.509 certificates."""
    @property
    def check_hostname(self): ...
    def get_ca_certs(self, /, binary_form=False): """Returns a list of dicts with information of loaded CA certs."""
    def get_ciphers(self, /): ...
    @property
    def keylog_filename(self): ...
    def load_cert_chain(self, /, certfile, keyfile=None, password=None): ...
    def load_dh_params(self, path, /): ...
    def load_verify_locations(self, /, cafile=None, capath=None, cadata=None): ...
    @property
    def maximum_version(self): ...
    @property
    def minimum_version(self): ...
    @property
    def num_tickets(self): """Control the number of TLSv1.3 session tickets"""
    @property
    def options(self): ...
    @property
    def post_handshake_auth(self): ...
    @property
    def protocol(self): ...
    @property
    def security_level(self): """The current security level"""
    def session_stats(self, /): ...
    def set_ciphers(self, cipherlist, /): ...
    def set_default_verify_paths(self, /): ...
    def set_ecdh_curve(self, name, /): ...
    @property
    def sni_callback(self): """Set a callback that will be called when a server name is provided by the SSL/TLS client in the SNI extension."""
    @property
    def verify_flags(self): ...
    @property
    def verify_mode(self): ...


class _SSLSocket:
    def cipher(self, /): ...
    def compression(self, /): ...
    @property
    def context(self): ...
    def do_handshake(self, /): ...
    def get_channel_binding(self, /, cb_type='tls-unique'): """Get channel binding data for current connection."""
    def get_unverified_chain(self, /): ...
    def get_verified_chain(self, /): ...
    def getpeercert(self, der=False, /): """Returns the certificate for the peer."""
    @property
    def owner(self): """The Python-level owner of this object.Passed as "self" in servername callback."""
    def pending(self, /): """Returns the number of already decrypted bytes available for read, pending on the connection."""
    def read(self, *args, **kwargs):
        """read(size, [buffer])
Read up to size bytes from the SSL socket."""
    def selected_alpn_protocol(self, /): ...
    @property
    def server_hostname(self): """The currently set server hostname (for SNI)."""
    @property
    def server_side(self): """Whether this is a server-side socket."""
    @property
    def session(self): ...
    @property
    def session_reused(self): """Was the client session reused during handshake?"""
    def shared_ciphers(self, /): ...
    def shutdown(self, /): """Does the SSL shutdown handshake with the remote end."""
    def verify_client_post_handshake(self, /): """Initiate TLS 1.3 post-handshake authentication"""
    def version(self, /): ...
    def write(self, b, /): """Writes the bytes-like object b into the SSL object."""
ALERT_DESCRIPTION_ACCESS_DENIED: int = 49
ALERT_DESCRIPTION_BAD_CERTIFICATE: int = 42
ALERT_DESCRIPTION_BAD_CERTIFICATE_HASH_VALUE: int = 114
ALERT_DESCRIPTION_BAD_CERTIFICATE_STATUS_RESPONSE: int = 113
ALERT_DESCRIPTION_BAD_RECORD_MAC: int = 20
ALERT_DESCRIPTION_CERTIFICATE_EXPIRED: int = 45
ALERT_DESCRIPTION_CERTIFICATE_REVOKED: int = 44
ALERT_DESCRIPTION_CERTIFICATE_UNKNOWN: int = 46
ALERT_DESCRIPTION_CERTIFICATE_UNOBTAINABLE: int = 111
ALERT_DESCRIPTION_CLOSE_NOTIFY: int = 0
ALERT_DESCRIPTION_DECODE_ERROR: int = 50
ALERT_DESCRIPTION_DECOMPRESSION_FAILURE: int = 30
ALERT_DESCRIPTION_DECRYPT_ERROR: int = 51
ALERT_DESCRIPTION_HANDSHAKE_FAILURE: int = 40
ALERT_DESCRIPTION_ILLEGAL_PARAMETER: int = 47
ALERT_DESCRIPTION_INSUFFICIENT_SECURITY: int = 71
ALERT_DESCRIPTION_INTERNAL_ERROR: int = 80
ALERT_DESCRIPTION_NO_RENEGOTIATION: int = 100
ALERT_DESCRIPTION_PROTOCOL_VERSION: int = 70
ALERT_DESCRIPTION_RECORD_OVERFLOW: int = 22
ALERT_DESCRIPTION_UNEXPECTED_MESSAGE: int = 10
ALERT_DESCRIPTION_UNKNOWN_CA: int = 48
ALERT_DESCRIPTION_UNKNOWN_PSK_IDENTITY: int = 115
ALERT_DESCRIPTION_UNRECOGNIZED_NAME: int = 112
ALERT_DESCRIPTION_UNSUPPORTED_CERTIFICATE: int = 43
ALERT_DESCRIPTION_UNSUPPORTED_EXTENSION: int = 110
ALERT_DESCRIPTION_USER_CANCELLED: int = 90
CERT_NONE: int = 0
CERT_OPTIONAL: int = 1
CERT_REQUIRED: int = 2
ENCODING_DER: int = 2
ENCODING_PEM: int = 1
HAS_ALPN: bool = True
HAS_ECDH: bool = True
HAS_NPN: bool = False
HAS_SNI: bool = True
HAS_SSLv2: bool = False
HAS_SSLv3: bool = False
HAS_TLS_UNIQUE: bool = True
HAS_TLSv1: bool = True
HAS_TLSv1_1: bool = True
HAS_TLSv1_2: bool = True
HAS_TLSv1_3: bool = True
HOSTFLAG_ALWAYS_CHECK_SUBJECT: int = 1
HOSTFLAG_MULTI_LABEL_WILDCARDS: int = 8
HOSTFLAG_NEVER_CHECK_SUBJECT: int = 32
HOSTFLAG_NO_PARTIAL_WILDCARDS: int = 4
HOSTFLAG_NO_WILDCARDS: int = 2
HOSTFLAG_SINGLE_LABEL_SUBDOMAINS: int = 16
OPENSSL_VERSION: str
OPENSSL_VERSION_INFO: tuple
OPENSSL_VERSION_NUMBER: int = 805306672
OP_ALL: int = 2147483728
OP_CIPHER_SERVER_PREFERENCE: int = 4194304
OP_ENABLE_MIDDLEBOX_COMPAT: int = 1048576
OP_IGNORE_UNEXPECTED_EOF: int = 128
OP_NO_COMPRESSION: int = 131072
OP_NO_RENEGOTIATION: int = 1073741824
OP_NO_SSLv2: int = 0
OP_NO_SSLv3: int = 33554432
OP_NO_TICKET: int = 16384
OP_NO_TLSv1: int = 67108864
OP_NO_TLSv1_1: int = 268435456
OP_NO_TLSv1_2: int = 134217728
OP_NO_TLSv1_3: int = 536870912
OP_SINGLE_DH_USE: int = 0
OP_SINGLE_ECDH_USE: int = 0
PROTOCOL_SSLv23: int = 2
PROTOCOL_TLS: int = 2
PROTOCOL_TLS_CLIENT: int = 16
PROTOCOL_TLS_SERVER: int = 17
PROTOCOL_TLSv1: int = 3
PROTOCOL_TLSv1_1: int = 4
PROTOCOL_TLSv1_2: int = 5
PROTO_MAXIMUM_SUPPORTED: int = -1
PROTO_MINIMUM_SUPPORTED: int = -2
PROTO_SSLv3: int = 768
PROTO_TLSv1: int = 769
PROTO_TLSv1_1: int = 770
PROTO_TLSv1_2: int = 771
PROTO_TLSv1_3: int = 772
def RAND_add(string, entropy, /): """Mix string into the OpenSSL PRNG state."""
def RAND_bytes(n, /): """Generate n cryptographically strong pseudo-random bytes."""
def RAND_pseudo_bytes(n, /): """Generate n pseudo-random bytes."""
def RAND_status(): """Returns True if the OpenSSL PRNG has been seeded with enough data and False if not."""
SSL_ERROR_EOF: int = 8
SSL_ERROR_INVALID_ERROR_CODE: int = 10
SSL_ERROR_SSL: int = 1
SSL_ERROR_SYSCALL: int = 5
SSL_ERROR_WANT_CONNECT: int = 7
SSL_ERROR_WANT_READ: int = 2
SSL_ERROR_WANT_WRITE: int = 3
SSL_ERROR_WANT_X509_LOOKUP: int = 4
SSL_ERROR_ZERO_RETURN: int = 6
VERIFY_ALLOW_PROXY_CERTS: int = 64
VERIFY_CRL_CHECK_CHAIN: int = 12
VERIFY_CRL_CHECK_LEAF: int = 4
VERIFY_DEFAULT: int = 0
VERIFY_X509_PARTIAL_CHAIN: int = 524288
VERIFY_X509_STRICT: int = 32
VERIFY_X509_TRUSTED_FIRST: int = 32768
_DEFAULT_CIPHERS: str
_OPENSSL_API_VERSION: tuple
def _test_decode_cert(path, /): ...
err_codes_to_names: dict
err_names_to_codes: dict
def get_default_verify_paths(): """Return search paths and environment vars that are used by SSLContext's set_default_verify_paths() to load default CAs."""
lib_codes_to_names: dict
def nid2obj(nid, /): """Lookup NID, short name, long name and OID of an ASN1_OBJECT by NID."""
def txt2obj(txt, name=False): """Lookup NID, short name, long name and OID of an ASN1_OBJECT."""
