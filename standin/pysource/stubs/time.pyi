"""Stub of the compiled module time for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class struct_time(tuple):
    """The time value as returned by gmtime(), localtime(), and strptime(), and
accepted by asctime(), mktime() and strftime().  May be considered as a
sequence of 9 integers."""
    n_fields: int = 11
    n_sequence_fields: int = 9
    n_unnamed_fields: int = 0
    @property
    def tm_gmtoff(self): """offset from UTC in seconds"""
    @property
    def tm_hour(self): """hours, range [0, 23]"""
    @property
    def tm_isdst(self): """1 if summer time is in effect, 0 if not, and -1 if unknown"""
    @property
    def tm_mday(self): """day of month, range [1, 31]"""
    @property
    def tm_min(self): """minutes, range [0, 59]"""
    @property
    def tm_mon(self): """month of year, range [1, 12]"""
    @property
    def tm_sec(self): """seconds, range [0, 61])"""
    @property
    def tm_wday(self): """day of week, range [0, 6], Monday is 0"""
    @property
    def tm_yday(self): """day of year, range [1, 366]"""
    @property
    def tm_year(self): """year, for example, 1993"""
    @property
    def tm_zone(self): """abbreviation of timezone name"""
CLOCK_BOOTTIME: int = 7
CLOCK_MONOTONIC: int = 1
CLOCK_MONOTONIC_RAW: int = 4
CLOCK_PROCESS_CPUTIME_ID: int = 2
CLOCK_REALTIME: int = 0
CLOCK_TAI: int = 11
CLOCK_THREAD_CPUTIME_ID: int = 3
_STRUCT_TM_ITEMS: int = 11
altzone: int = 0
def asctime(*args, **kwargs): """asctime([tuple]) -> string"""
def clock_getres(*args, **kwargs): """clock_getres(clk_id) -> floating point number"""
def clock_gettime(*args, **kwargs): """clock_gettime(clk_id) -> float"""
def clock_gettime_ns(*args, **kwargs): """clock_gettime_ns(clk_id) -> int"""
def clock_settime(*args, **kwargs): """clock_settime(clk_id, time)"""
def clock_settime_ns(*args, **kwargs): """clock_settime_ns(clk_id, time)"""
def ctime(*args, **kwargs): """ctime(seconds) -> string"""
daylight: int = 0
def get_clock_info(*args, **kwargs): """get_clock_info(name: str) -> dict"""
def gmtime(*args, **kwargs):
    """gmtime([seconds]) -> (tm_year, tm_mon, tm_mday, tm_hour, tm_min,
                       tm_sec, tm_wday, tm_yday, tm_isdst)"""
def localtime(*args, **kwargs):
    """localtime([seconds]) -> (tm_year,tm_mon,tm_mday,tm_hour,tm_min,
                          tm_sec,tm_wday,tm_yday,tm_isdst)"""
def mktime(*args, **kwargs): """mktime(tuple) -> floating point number"""
def monotonic(*args, **kwargs): """monotonic() -> float"""
def monotonic_ns(*args, **kwargs): """monotonic_ns() -> int"""
def perf_counter(*args, **kwargs): """perf_counter() -> float"""
def perf_counter_ns(*args, **kwargs): """perf_counter_ns() -> int"""
def process_time(*args, **kwargs): """process_time() -> float"""
def process_time_ns(*args, **kwargs): """process_time() -> int"""
def pthread_getcpuclockid(*args, **kwargs): """pthread_getcpuclockid(thread_id) -> int"""
def sleep(*args, **kwargs): """sleep(seconds)"""
def strftime(*args, **kwargs): """strftime(format[, tuple]) -> string"""
def strptime(*args, **kwargs): """strptime(string, format) -> struct_time"""
def thread_time(*args, **kwargs): """thread_time() -> float"""
def thread_time_ns(*args, **kwargs): """thread_time() -> int"""
def time(*args, **kwargs): """time() -> floating point number"""
def time_ns(*args, **kwargs): """time_ns() -> int"""
timezone: int = 0
tzname: tuple
def tzset(*args, **kwargs): """tzset()"""
