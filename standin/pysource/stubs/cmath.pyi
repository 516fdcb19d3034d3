"""Stub of the compiled module cmath for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

def acos(z, /): """Return the arc cosine of z."""
def acosh(z, /): """Return the inverse hyperbolic cosine of z."""
def asin(z, /): """Return the arc sine of z."""
def asinh(z, /): """Return the inverse hyperbolic sine of z."""
def atan(z, /): """Return the arc tangent of z."""
def atanh(z, /): """Return the inverse hyperbolic tangent of z."""
def cos(z, /): """Return the cosine of z."""
def cosh(z, /): """Return the hyperbolic cosine of z."""
e: float = 2.718281828459045
def exp(z, /): """Return the exponential value e**z."""
inf: float
infj: complex
def isclose(a, b, *, rel_tol=1e-09, abs_tol=0.0): """Determine whether two complex numbers are close in value."""
def isfinite(z, /): """Return True if both the real and imaginary parts of z are finite, else False."""
def isinf(z, /): """Checks if the real or imaginary part of z is infinite."""
def isnan(z, /): """Checks if the real or imaginary part of z not a number (NaN)."""
def log(*args, **kwargs): """log(z[, base]) -> the logarithm of z to the given base."""
def log10(z, /): """Return the base-10 logarithm of z."""
nan: float
nanj: complex
def phase(z, /): """Return argument, also known as the phase angle, of a complex."""
pi: float = 3.141592653589793
def polar(z, /): """Convert a complex from rectangular coordinates to polar coordinates."""
def rect(r, phi, /): """Convert from polar coordinates to rectangular coordinates."""
def sin(z, /): """Return the sine of z."""
def sinh(z, /): """Return the hyperbolic sine of z."""
def sqrt(z, /): """Return the square root of z."""
def tan(z, /): """Return the tangent of z."""
def tanh(z, /): """Return the hyperbolic tangent of z."""
tau: float = 6.283185307179586
