"""Exact model of the voice's arithmetic, independent of the C++ code.

Every value is a Fraction. Each x87 operation rounds its exact result to the
significand width the precision-control bits select (64 or 53 bits), under the
rounding in force; narrowing to a float or a double rounds again to 24 or 53 bits.
This is the semantics the voice is defined by, written out plainly, so that the
expected values in the tests come from here and not from the code under test.
"""
from fractions import Fraction as F
import struct

NEAREST, TOWARD_ZERO = "nearest", "zero"


def floor_log2(a):
    """The e with 2**e <= a < 2**(e+1), for a Fraction a > 0."""
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if F(2) ** e > a:
        e -= 1
    elif F(2) ** (e + 1) <= a:
        e += 1
    return e


def round_sig(x, bits, mode, emin=None):
    """x rounded to `bits` significant bits (with gradual underflow below emin)."""
    if x == 0:
        return F(0)
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = floor_log2(a)
    if emin is not None and e < emin:
        e = emin
    unit = F(2) ** (e - bits + 1)
    q = a / unit
    n = q.numerator // q.denominator
    rem = q - n
    if mode == NEAREST and (rem > F(1, 2) or (rem == F(1, 2) and n % 2 == 1)):
        n += 1
    return sign * n * unit


class Fpu:
    """The thread's x87 state as far as the voice's results depend on it."""

    def __init__(self, precision_bits, mode=NEAREST):
        self.bits = precision_bits  # 64 (control word 0x037F) or 53 (0x027F)
        self.mode = mode

    def ext(self, x):
        return round_sig(x, self.bits, self.mode)

    def add(self, a, b):
        return self.ext(a + b)

    def sub(self, a, b):
        return self.ext(a - b)

    def mul(self, a, b):
        return self.ext(a * b)

    def div(self, a, b):
        return self.ext(a / b)

    def flt(self, x):
        return round_sig(x, 24, self.mode, emin=-126)

    def dbl(self, x):
        return round_sig(x, 53, self.mode, emin=-1022)

    def trunc(self, x):
        n = abs(x.numerator) // x.denominator
        return n if x >= 0 else -n


def f32(value):
    """The float nearest a decimal or Python float, as a Fraction."""
    return F(struct.unpack("<f", struct.pack("<f", value))[0])


def from_bits(bits):
    return F(struct.unpack("<f", struct.pack("<I", bits))[0])


def bits_of(x):
    """The 32-bit pattern of a Fraction that is exactly a float."""
    f = struct.unpack("<f", struct.pack("<f", float(x)))[0]
    assert F(f) == x, "not a float: %r" % x
    return struct.unpack("<I", struct.pack("<f", f))[0]


TWO_PI = from_bits(0x40C90FDB)
GUARD = from_bits(0x219392EF)
# 0.1 in the 80-bit format: a compile-time constant, rounded to nearest at 64 bits.
TENTH_EXTENDED = round_sig(F(1, 10), 64, NEAREST)


class Section:
    def __init__(self):
        self.b0 = self.b1 = self.a1 = self.x1 = self.y1 = F(0)


def warp(fpu, cutoff, two_fs):
    w = fpu.flt(fpu.mul(TWO_PI, cutoff))
    n = fpu.flt(fpu.div(F(1), fpu.add(w, two_fs)))
    return w, n


def set_low_pass(fpu, s, cutoff, two_fs):
    w, n = warp(fpu, cutoff, two_fs)
    s.b0 = s.b1 = fpu.flt(fpu.mul(w, n))
    s.a1 = fpu.flt(fpu.mul(fpu.sub(two_fs, w), n))


def set_high_pass(fpu, s, cutoff, two_fs):
    w, n = warp(fpu, cutoff, two_fs)
    gain = fpu.mul(two_fs, n)
    s.b0 = fpu.flt(gain)
    s.b1 = fpu.flt(-gain)
    s.a1 = fpu.flt(fpu.mul(fpu.sub(two_fs, w), n))


def section_tick(fpu, s, x):
    p = fpu.flt(fpu.mul(s.b1, s.x1))
    s.x1 = x
    y = fpu.sub(fpu.add(fpu.add(fpu.add(fpu.mul(s.b0, x), GUARD), p), fpu.mul(s.a1, s.y1)), GUARD)
    s.y1 = fpu.flt(y)
    return y


def clamp(fpu, x, lo, hi):
    a = fpu.flt(abs(fpu.dbl(fpu.sub(x, lo))))
    b = fpu.flt(abs(fpu.dbl(fpu.sub(x, hi))))
    return fpu.mul(fpu.sub(fpu.add(fpu.add(a, lo), hi), b), F(1, 2))


class Line:
    """The delay line for positions the single wrap brings inside."""

    def __init__(self, fpu_open, max_seconds, fs):
        prod = fpu_open.mul(fs, max_seconds)
        length = fpu_open.trunc(prod) % 2**32
        whole = fpu_open.trunc(fs) % 2**32
        if length == 0:
            length = whole
        cap = (whole * 60) % 2**32
        if cap < length:
            length = cap
        self.length = length
        self.length_f = fpu_open.flt(F(length))
        self.max_delay = fpu_open.flt(fpu_open.sub(self.length_f, F(1)))
        self.fs = fs
        self.buffer = [F(0)] * length
        self.diff = [F(0)] * length
        self.last_input = F(0)
        self.last_delay = F(1)
        self.delay_samples = F(0)
        self.write = 0
        self.prev = length - 1

    def tick(self, fpu, x, delay):
        if delay != self.last_delay:
            self.last_delay = delay
            self.delay_samples = fpu.flt(fpu.mul(delay, self.fs))
            if self.delay_samples > self.max_delay:
                self.delay_samples = self.max_delay
        p = fpu.flt(fpu.sub(F(self.write), self.delay_samples))
        if p < 0:
            p = fpu.flt(fpu.add(p, self.length_f))
        elif p > self.max_delay:
            p = fpu.flt(fpu.sub(p, self.length_f))
        assert -1 < p < self.length_f
        i = fpu.trunc(p)
        f = fpu.flt(fpu.sub(p, F(i)))
        out = fpu.flt(fpu.add(self.buffer[i], fpu.mul(f, self.diff[i])))
        self.diff[self.prev] = fpu.flt(fpu.sub(self.last_input, x))
        self.last_input = x
        self.buffer[self.write] = x
        self.prev = self.write
        self.write = (self.write + 1) % self.length
        return out


class Voice:
    """Open and the frame steps, under the thread's precision; the loop rounds toward zero."""

    def __init__(self, precision_bits, fs):
        self.thread = Fpu(precision_bits, NEAREST)
        self.loop = Fpu(precision_bits, TOWARD_ZERO)
        self.a = Line(self.thread, F(10), fs)
        self.b = Line(self.thread, F(10), fs)
        self.low = Section()
        self.high = Section()
        self.two_fs = self.thread.flt(self.thread.mul(F(2), fs))
        self.hp_cutoff = F(3.4375)
        self.pitch_correction = f32(0.000125)
        self.feedback_level = F(1, 2)
        self.feedback = F(0)
        self.last_lp = F(0)
        set_high_pass(self.thread, self.high, self.hp_cutoff, self.two_fs)

    def set_hp_cutoff(self, cutoff):
        self.hp_cutoff = cutoff
        set_high_pass(self.thread, self.high, cutoff, self.two_fs)

    def frame(self, air, mod1, mod2, lp):
        u = self.loop
        if lp != self.last_lp:
            set_low_pass(u, self.low, u.flt(u.mul(lp, F(10000))), self.two_fs)
            self.last_lp = lp
        input_a = u.flt(u.sub(u.mul(air, F(10)), self.feedback))
        time_a = u.flt(u.mul(mod2, F(10)))
        t = self.a.tick(u, input_a, time_a)
        time_b = u.flt(u.sub(u.mul(mod1, F(10)), self.pitch_correction))
        cube = u.flt(u.mul(u.mul(t, t), t))
        shaped = clamp(u, cube, F(-1), F(1))
        input_b = u.flt(u.add(shaped, self.feedback))
        s = self.b.tick(u, input_b, time_b)
        w = u.flt(section_tick(u, self.low, s))
        z = section_tick(u, self.high, -w)
        self.feedback = u.flt(u.mul(z, self.feedback_level))
        return u.flt(u.mul(TENTH_EXTENDED, w))
