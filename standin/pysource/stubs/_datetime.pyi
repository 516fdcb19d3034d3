"""Stub of the compiled module _datetime for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class date:
    """date(year, month, day) --> date object"""
    def ctime(self, *args, **kwargs): """Return ctime() style string."""
    @property
    def day(self): ...
    @classmethod
    def fromisocalendar(self, *args, **kwargs): """int, int, int -> Construct a date from the ISO year, week number and weekday."""
    @classmethod
    def fromisoformat(self, *args, **kwargs): """str -> Construct a date from a string in ISO 8601 format."""
    @classmethod
    def fromordinal(self, *args, **kwargs): """int -> date corresponding to a proleptic Gregorian ordinal."""
    @classmethod
    def fromtimestamp(self, type, timestamp, /): """Create a date from a POSIX timestamp."""
    def isocalendar(self, *args, **kwargs): """Return a named tuple containing ISO year, week number, and weekday."""
    def isoformat(self, *args, **kwargs): """Return string in ISO 8601 format, YYYY-MM-DD."""
    def isoweekday(self, *args, **kwargs):
        """Return the day of the week represented by the date.
Monday == 1 ... Sunday == 7"""
    max: object
    min: object
    @property
    def month(self): ...
    def replace(self, *args, **kwargs): """Return date with new specified fields."""
    resolution: object
    def strftime(self, *args, **kwargs): """format -> strftime() style string."""
    def timetuple(self, *args, **kwargs): """Return time tuple, compatible with time.localtime()."""
    @classmethod
    def today(self, *args, **kwargs): """Current date or datetime:  same as self.__class__.fromtimestamp(time.time())."""
    def toordinal(self, *args, **kwargs): """Return proleptic Gregorian ordinal.  January 1 of year 1 is day 1."""
    def weekday(self, *args, **kwargs):
        """Return the day of the week represented by the date.
Monday == 0 ... Sunday == 6"""
    @property
    def year(self): ...


class datetime(date):
    """datetime(year, month, day[, hour[, minute[, second[, microsecond[,tzinfo]]]]])"""
    def astimezone(self, *args, **kwargs): """tz -> convert to local time in new timezone tz"""
    @classmethod
    def combine(self, *args, **kwargs): """date, time -> datetime with same date and time fields"""
    def ctime(self, *args, **kwargs): """Return ctime() style string."""
    def date(self, *args, **kwargs): """Return date object with same year, month and day."""
    def dst(self, *args, **kwargs): """Return self.tzinfo.dst(self)."""
    @property
    def fold(self): ...
    @classmethod
    def fromisoformat(self, *args, **kwargs): """string -> datetime from a string in most ISO 8601 formats"""
    @classmethod
    def fromtimestamp(self, *args, **kwargs): """timestamp[, tz] -> tz's local time from POSIX timestamp."""
    @property
    def hour(self): ...
    def isoformat(self, *args, **kwargs):
        """[sep] -> string in ISO 8601 format, YYYY-MM-DDT[HH[:MM[:SS[.mmm[uuu]]]]][+HH:MM].
sep is used to separate the year from the time, and defaults to 'T'.
The optional argument timespec specifies the number of additional terms
of the time to include. Valid options are 'auto', 'hours', 'minutes',
'seconds', 'milliseconds' and 'microseconds'."""
    max: object
    @property
    def microsecond(self): ...
    min: object
    @property
    def minute(self): ...
    @classmethod
    def now(self, type, /, tz=None): """Returns new datetime object representing current time local to tz."""
    def replace(self, *args, **kwargs): """Return datetime with new specified fields."""
    resolution: object
    @property
    def second(self): ...
    @classmethod
    def strptime(self, *args, **kwargs): """string, format -> new datetime parsed from a string (like time.strptime())."""
    def time(self, *args, **kwargs): """Return time object with same time but with tzinfo=None."""
    def timestamp(self, *args, **kwargs): """Return POSIX timestamp as float."""
    def timetuple(self, *args, **kwargs): """Return time tuple, compatible with time.localtime()."""
    def timetz(self, *args, **kwargs): """Return time object with same time and tzinfo."""
    @property
    def tzinfo(self): ...
    def tzname(self, *args, **kwargs): """Return self.tzinfo.tzname(self)."""
    @classmethod
    def utcfromtimestamp(self, *args, **kwargs): """Construct a naive UTC datetime from a POSIX timestamp."""
    @classmethod
    def utcnow(self, *args, **kwargs): """Return a new datetime representing UTC day and time."""
    def utcoffset(self, *args, **kwargs): """Return self.tzinfo.utcoffset(self)."""
    def utctimetuple(self, *args, **kwargs): """Return UTC time tuple, compatible with time.localtime()."""


class time:
    """time([hour[, minute[, second[, microsecond[, tzinfo]]]]]) --> a time object"""
    def dst(self, *args, **kwargs): """Return self.tzinfo.dst(self)."""
    @property
    def fold(self): ...
    @classmethod
    def fromisoformat(self, *args, **kwargs): """string -> time from a string in ISO 8601 format"""
    @property
    def hour(self): ...
    def isoformat(self, *args, **kwargs): """Return string in ISO 8601 format, [HH[:MM[:SS[.mmm[uuu]]]]][+HH:MM]."""
    max: object
    @property
    def microsecond(self): ...
    min: object
    @property
    def minute(self): ...
    def replace(self, *args, **kwargs): """Return time with new specified fields."""
    resolution: object
    @property
    def second(self): ...
    def strftime(self, *args, **kwargs): """format -> strftime() style string."""
    @property
    def tzinfo(self): ...
    def tzname(self, *args, **kwargs): """Return self.tzinfo.tzname(self)."""
    def utcoffset(self, *args, **kwargs): """Return self.tzinfo.utcoffset(self)."""


class timedelta:
    """Difference between two datetime values."""
    @property
    def days(self): """Number of days."""
    max: object
    @property
    def microseconds(self): """Number of microseconds (>= 0 and less than 1 second)."""
    min: object
    resolution: object
    @property
    def seconds(self): """Number of seconds (>= 0 and less than 1 day)."""
    def total_seconds(self, *args, **kwargs): """Total seconds in the duration."""


class timezone(tzinfo):
    """Fixed offset from UTC implementation of tzinfo."""
    def dst(self, *args, **kwargs): """Return None."""
    def fromutc(self, *args, **kwargs): """datetime in UTC -> datetime in local time."""
    max: object
    min: object
    def tzname(self, *args, **kwargs): """If name is specified when timezone is created, returns the name.  Otherwise returns offset as 'UTC(+|-)HH:MM'."""
    utc: object
    def utcoffset(self, *args, **kwargs): """Return fixed offset."""


class tzinfo:
    """Abstract base class for time zone info objects."""
    def dst(self, *args, **kwargs): """datetime -> DST offset as timedelta positive east of UTC."""
    def fromutc(self, *args, **kwargs): """datetime in UTC -> datetime in local time."""
    def tzname(self, *args, **kwargs): """datetime -> string name of time zone."""
    def utcoffset(self, *args, **kwargs): """datetime -> timedelta showing offset from UTC, negative values indicating West of UTC"""
MAXYEAR: int = 9999
MINYEAR: int = 1
UTC: object
datetime_CAPI: object
