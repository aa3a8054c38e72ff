#!/usr/bin/env python3
"""The worked-out values of tests/target/ph_cases.h: the board's temperature and pH equations
computed apart from the firmware, each double-precision step as a Python float and each
single-precision step rounded to IEEE single. Prints the table rows; a row marked "double S_T
differs" is one whose result changes when the Nernst slope is not rounded to single."""
import math
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


C0, C1, C2, C3 = 340.9819863, -9.10257e-05, -95.08806667, 0.965370274
SH_A, SH_B, SH_C = 0.002108508173, 7.979204727e-05, 6.535076315e-07
K0INT, K0EXT = f32(-0.4), f32(-1.3)
KELVIN = f32(273.15)


def rtherm(v):
    return 20000.0 / (3.3 / v - 1.0)


def temp(v, offset, form):
    v, offset = f32(v), f32(offset)
    r = rtherm(v)
    if form == 0:
        l = math.log10(r)
        tc = f32(C0 + C1 * r + C2 * l + C3 * l ** 3)
    elif form == 1:
        l = math.log(r)
        tc = f32(1.0 / (SH_A + SH_B * l + SH_C * l ** 3) - 273.15)
    else:
        tc = 0.0
    return f32(tc + offset)


def nernst_double(T):
    return T * 8.31451 / 96487.0 * 2.302585


def ph_int(e, tc, k0=K0INT, double_nernst=False):
    e, tc = f32(e), f32(tc)
    T = f32(tc + KELVIN)
    st = nernst_double(T) if double_nernst else f32(nernst_double(T))
    e0 = f32(k0 + f32(tc - 25.0) * -0.0011012)
    return f32(f32(e - e0) / st)


def seawater(tc, T, s):
    z = f32(19.924 * s / (1000.0 - 1.005 * s))
    so4 = f32((s / 1.80655) * 0.001457392100934813)
    mcl = f32(s * 0.028175048655967053 / 1.80655)
    lnT = math.log(T)
    rz = math.sqrt(z)
    k = f32(math.exp(-4276.1 / T + 141.328 - 23.093 * lnT
                     + (f32(-13856.0 / T) + 324.57 - 47.986 * lnT) * rz
                     + (f32(35474.0 / T) - 771.54 + 114.723 * lnT) * z
                     - f32(2698.0 / T) * rz ** 3
                     + f32(1776.0 / T) * z * z
                     + math.log(1.0 - 0.001005 * s)))
    dh = f32(3.43e-06 * tc * tc + 0.00067524 * tc + 0.49172143)
    lg = f32(2.0 * (-dh * rz / (1.0 + 1.394 * rz) + (0.08885 - 0.000111 * tc) * z))
    return z, so4, mcl, k, lg


def ph_ext(e, tc, s, k0=K0EXT, double_nernst=False):
    e, tc, s = f32(e), f32(tc), f32(s)
    T = f32(tc + KELVIN)
    st = nernst_double(T) if double_nernst else f32(nernst_double(T))
    e0 = f32(k0 + f32(tc - 25.0) * -0.0010482)
    z, so4, mcl, k, lg = seawater(tc, T, s)
    free = f32(f32(e - e0) / st + math.log10(mcl) + lg)
    return f32(free - math.log10(1.0 + so4 / k))


def calib(p, vint, vext, t, s):
    st = (t + 273.15) * 8.31451 / 96487.0 * math.log(10.0)
    e0int25 = (vint - p * st) + (25.0 - t) * -0.0011012
    tf = f32(t)
    z, so4, mcl, k, lg = seawater(tf, f32(tf + KELVIN), f32(s))
    free = p + math.log10(1.0 + so4 / k)
    activity = 10.0 ** -free * mcl * 10.0 ** lg
    e0ext = vext + st * math.log10(activity)
    return e0int25, e0ext + (25.0 - t) * -0.0010482


def g(x):
    s = '%.9g' % x
    return s if ('.' in s or 'e' in s) else s + '.0'


TEMP = [(1.65, 0.0, 0), (1.2, 0.0, 0), (0.5, 0.0, 0), (0.9, 0.0, 0), (2.0, -0.25, 0),
        (2.5, 0.0, 0), (3.0, 0.0, 0), (1.2, 0.5, 0), (1.65, 0.0, 1), (1.2, 0.0, 1),
        (1.2, 0.25, 2), (1.65, -1.0, 7)]
PHINT = [(0.07, 20.0), (-0.4, 25.0), (0.05, 15.0), (-0.1, 5.0), (0.12, 30.0), (0.0, 0.0),
         (0.0371, 11.5), (-0.2113, 2.25), (0.0893, 18.7), (0.1502, 27.3), (-0.0627, 8.9),
         (0.0081, 21.6)]
PHEXT = [(-0.85, 20.0, 35.0), (-0.9, 15.0, 35.0), (-0.95, 25.0, 20.0), (-0.8, 5.0, 34.5),
         (-1.0, 30.0, 10.0), (-0.85, 20.0, 0.5), (-0.8731, 12.4, 34.1), (-0.9217, 3.6, 33.8),
         (-0.8403, 17.9, 35.6), (-0.9655, 26.2, 31.0)]
CAL = [(8.0, 0.05, -0.9, 15.0, 35.0), (7.2, -0.02, -0.95, 25.0, 20.0),
       (7.9, 0.0, -0.88, 10.0, 33.0), (8.5, 0.11, -0.8, 4.0, 34.0)]

print('kTemp:')
for v, o, form in TEMP:
    print('    {%sf, %sf, %d, %sf},' % (g(v), g(o), form, g(temp(v, o, form))))
print('kPhInt:')
for e, t in PHINT:
    d = ph_int(e, t) != ph_int(e, t, double_nernst=True)
    print('    {%sf, %sf, %sf},%s' % (g(e), g(t), g(ph_int(e, t)), '  // double S_T differs' if d else ''))
print('kPhExt:')
for e, t, s in PHEXT:
    d = ph_ext(e, t, s) != ph_ext(e, t, s, double_nernst=True)
    print('    {%sf, %sf, %sf, %sf},%s' % (g(e), g(t), g(s), g(ph_ext(e, t, s)), '  // double S_T differs' if d else ''))
print('kCal:')
for c in CAL:
    a, b = calib(*c)
    print('    {%s, %s, %s, %s, %s, %.15g, %.15g},' % (c + (a, b)))
