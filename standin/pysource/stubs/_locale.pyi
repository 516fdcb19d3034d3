"""Stub of the compiled module _locale for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Error(Exception):
    """Common base class for all non-exit exceptions."""
ABDAY_1: int = 131072
ABDAY_2: int = 131073
ABDAY_3: int = 131074
ABDAY_4: int = 131075
ABDAY_5: int = 131076
ABDAY_6: int = 131077
ABDAY_7: int = 131078
ABMON_1: int = 131086
ABMON_10: int = 131095
ABMON_11: int = 131096
ABMON_12: int = 131097
ABMON_2: int = 131087
ABMON_3: int = 131088
ABMON_4: int = 131089
ABMON_5: int = 131090
ABMON_6: int = 131091
ABMON_7: int = 131092
ABMON_8: int = 131093
ABMON_9: int = 131094
ALT_DIGITS: int = 131119
AM_STR: int = 131110
CHAR_MAX: int = 127
CODESET: int = 14
CRNCYSTR: int = 262159
DAY_1: int = 131079
DAY_2: int = 131080
DAY_3: int = 131081
DAY_4: int = 131082
DAY_5: int = 131083
DAY_6: int = 131084
DAY_7: int = 131085
D_FMT: int = 131113
D_T_FMT: int = 131112
ERA: int = 131116
ERA_D_FMT: int = 131118
ERA_D_T_FMT: int = 131120
ERA_T_FMT: int = 131121
LC_ALL: int = 6
LC_COLLATE: int = 3
LC_CTYPE: int = 0
LC_MESSAGES: int = 5
LC_MONETARY: int = 4
LC_NUMERIC: int = 1
LC_TIME: int = 2
MON_1: int = 131098
MON_10: int = 131107
MON_11: int = 131108
MON_12: int = 131109
MON_2: int = 131099
MON_3: int = 131100
MON_4: int = 131101
MON_5: int = 131102
MON_6: int = 131103
MON_7: int = 131104
MON_8: int = 131105
MON_9: int = 131106
NOEXPR: int = 327681
PM_STR: int = 131111
RADIXCHAR: int = 65536
THOUSEP: int = 65537
T_FMT: int = 131114
T_FMT_AMPM: int = 131115
YESEXPR: int = 327680
_DATE_FMT: int = 131180
def bind_textdomain_codeset(domain, codeset, /): """Bind the C library's domain to codeset."""
def bindtextdomain(domain, dir, /): """Bind the C library's domain to dir."""
def dcgettext(domain, msg, category, /): """Return translation of msg in domain and category."""
def dgettext(domain, msg, /): """dgettext(domain, msg) -> string"""
def getencoding(): """Get the current locale encoding."""
def gettext(msg, /): """gettext(msg) -> string"""
def localeconv(): """Returns numeric and monetary locale-specific parameters."""
def nl_langinfo(key, /): """Return the value for the locale information associated with key."""
def setlocale(*args, **kwargs): """Activates/queries locale processing."""
def strcoll(os1, os2, /): """Compares two strings according to the locale."""
def strxfrm(string, /): """Return a string that can be used as a key for locale-aware comparisons."""
def textdomain(domain, /): """Set the C library's textdmain to domain, returning the new domain."""
