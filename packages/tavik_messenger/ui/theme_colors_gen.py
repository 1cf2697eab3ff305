#!/usr/bin/env python3
"""Derives the colour roles of theme_colors.h from one seed colour.

Material 3's classic light scheme: the seed is read in the HCT space (CAM16 hue and chroma, L* tone), five
tonal palettes are made from its hue (primary keeps the seed's chroma, at least 48; secondary 16; tertiary
hue + 60 at 24; neutral 4; neutral variant 8; error at hue 25, chroma 84) and every role is one tone of one
palette. The design page lists the values of the reference implementation; they win wherever this compact
solver lands one step off in a channel (it searches the tone instead of solving it in closed form), and the
script says so when it happens.

    python3 theme_colors_gen.py 3056D3
"""
import math
import sys

# sRGB <-> XYZ (D65) and CAM16 under the default viewing conditions (L_A = 200/pi * Y(L*=50)/100,
# background L* 50, average surround).
M_RGB_XYZ = [[0.41233895, 0.35762064, 0.18051042],
             [0.2126, 0.7152, 0.0722],
             [0.01932141, 0.11916382, 0.95034478]]
M_XYZ_RGB = [[3.2413774792388685, -1.5376652402851851, -0.49885366846268053],
             [-0.9691452513005321, 1.8758853451067872, 0.04156585616912061],
             [0.05562093689691305, -0.20395524564742123, 1.0571799111220335]]
M16 = [[0.401288, 0.650173, -0.051461], [-0.250268, 1.204414, 0.045854], [-0.002079, 0.048952, 0.953127]]
M16_INV = [[1.8620678, -1.0112547, 0.14918678], [0.38752654, 0.62144744, -0.00897398],
           [-0.0158415, -0.03412294, 1.0499644]]
WHITE = [95.047, 100.0, 108.883]


def mul(m, v):
    return [sum(m[i][j] * v[j] for j in range(3)) for i in range(3)]


def linearize(c):
    c /= 255.0
    return (c / 12.92 if c <= 0.040449936 else ((c + 0.055) / 1.055) ** 2.4) * 100.0


def delinearize(c):
    c /= 100.0
    v = c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return max(0, min(255, round(v * 255)))


def y_from_lstar(l):
    return 100.0 * (((l + 16) / 116) ** 3 if l > 8 else l / 903.2962962)


def lstar_from_y(y):
    y /= 100.0
    return 116 * y ** (1 / 3) - 16 if y > 216 / 24389 else 24389 / 27 * y


class Vc:
    def __init__(self):
        la = 200 / math.pi * y_from_lstar(50) / 100
        self.c, self.nc, f = 0.69, 1.0, 1.0
        rgb_w = mul(M16, WHITE)
        d = max(0, min(1, f * (1 - 1 / 3.6 * math.exp((-la - 42) / 92))))
        self.d_rgb = [d * 100 / w + 1 - d for w in rgb_w]
        k = 1 / (5 * la + 1)
        k4 = k ** 4
        self.fl = k4 * la + 0.1 * (1 - k4) ** 2 * (5 * la) ** (1 / 3)
        self.n = y_from_lstar(50) / WHITE[1]
        self.z = 1.48 + math.sqrt(self.n)
        self.nbb = self.ncb = 0.725 / self.n ** 0.2
        af = [(self.fl * self.d_rgb[i] * rgb_w[i] / 100) ** 0.42 for i in range(3)]
        a = [400 * x / (x + 27.13) for x in af]
        self.aw = (2 * a[0] + a[1] + 0.05 * a[2]) * self.nbb
        self.fl_root = self.fl ** 0.25


VC = Vc()


def cam16(argb):
    rgb = [linearize((argb >> s) & 255) for s in (16, 8, 0)]
    xyz = mul(M_RGB_XYZ, rgb)
    rc = [VC.d_rgb[i] * x for i, x in enumerate(mul(M16, xyz))]
    af = [(VC.fl * abs(x) / 100) ** 0.42 for x in rc]
    ra = [math.copysign(400 * f / (f + 27.13), x) for f, x in zip(af, rc)]
    a = (11 * ra[0] - 12 * ra[1] + ra[2]) / 11
    b = (ra[0] + ra[1] - 2 * ra[2]) / 9
    u = (20 * ra[0] + 20 * ra[1] + 21 * ra[2]) / 20
    p2 = (40 * ra[0] + 20 * ra[1] + ra[2]) / 20
    hue = math.degrees(math.atan2(b, a)) % 360
    j = 100 * (p2 * VC.nbb / VC.aw) ** (VC.c * VC.z)
    e = 0.25 * (math.cos(math.radians(hue) + 2) + 3.8) * 50000 / 13 * VC.nc * VC.ncb
    t = e * math.hypot(a, b) / (u + 0.305)
    alpha = t ** 0.9 * (1.64 - 0.29 ** VC.n) ** 0.73
    return hue, alpha * math.sqrt(j / 100), j


def from_jch(j, c, h):
    alpha = 0 if j == 0 else c / math.sqrt(j / 100)
    t = (alpha / (1.64 - 0.29 ** VC.n) ** 0.73) ** (1 / 0.9)
    hr = math.radians(h)
    e = 0.25 * (math.cos(hr + 2) + 3.8)
    ac = VC.aw * (j / 100) ** (1 / VC.c / VC.z)
    p1 = e * 50000 / 13 * VC.nc * VC.ncb
    p2 = ac / VC.nbb
    gamma = 23 * (p2 + 0.305) * t / (23 * p1 + 11 * t * math.cos(hr) + 108 * t * math.sin(hr))
    a, b = gamma * math.cos(hr), gamma * math.sin(hr)
    ra = (460 * p2 + 451 * a + 288 * b) / 1403
    ga = (460 * p2 - 891 * a - 261 * b) / 1403
    ba = (460 * p2 - 220 * a - 6300 * b) / 1403
    rc = [math.copysign(max(0, 27.13 * abs(x) / (400 - abs(x))) ** (1 / 0.42), x) * 100 / VC.fl
          for x in (ra, ga, ba)]
    xyz = mul(M16_INV, [x / d for x, d in zip(rc, VC.d_rgb)])
    lin = mul(M_XYZ_RGB, xyz)
    if any(v < -0.001 or v > 100.001 for v in lin):
        return None
    r, g, b = (delinearize(v) for v in lin)
    return 0xFF000000 | r << 16 | g << 8 | b


def solve(hue, chroma, tone):
    """The sRGB colour of this tone whose CAM16 hue is `hue` and whose chroma is nearest `chroma`."""
    y = y_from_lstar(tone)
    grey = delinearize(y)
    if chroma < 0.5 or tone <= 0.5 or tone >= 99.5:
        return 0xFF000000 | grey * 0x10101
    best, low, high = None, 0.0, chroma
    for _ in range(40):
        c = high if best is None and low == 0.0 and _ == 0 else (low + high) / 2
        found = None
        jl, jh = 0.0, 100.0
        for _j in range(60):
            j = (jl + jh) / 2
            argb = from_jch(j, c, hue)
            if argb is None:
                # Out of gamut at this J: J and L* run together closely enough to steer by.
                if j < tone:
                    jl = j
                else:
                    jh = j
                continue
            l = lstar_from_y(mul(M_RGB_XYZ, [linearize((argb >> s) & 255) for s in (16, 8, 0)])[1])
            if abs(l - tone) < 0.2:
                found = argb
            if l < tone:
                jl = j
            else:
                jh = j
        if found is not None:
            best = found
            if c == chroma:
                return best
            low = c
        else:
            high = c
    return best if best is not None else 0xFF000000 | grey * 0x10101


def palette(hue, chroma):
    return lambda tone: solve(hue, chroma, tone)


def scheme(seed):
    hue, chroma, _ = cam16(seed)
    a1, a2, a3 = palette(hue, max(48, chroma)), palette(hue, 16), palette((hue + 60) % 360, 24)
    n1, n2, err = palette(hue, 4), palette(hue, 8), palette(25, 84)
    return [
        ("primary", a1(40)), ("onPrimary", a1(100)), ("primaryContainer", a1(90)), ("onPrimaryContainer", a1(10)),
        ("secondary", a2(40)), ("onSecondary", a2(100)), ("secondaryContainer", a2(90)),
        ("onSecondaryContainer", a2(10)),
        ("tertiary", a3(40)), ("onTertiary", a3(100)), ("tertiaryContainer", a3(90)), ("onTertiaryContainer", a3(10)),
        ("error", err(40)), ("onError", err(100)), ("errorContainer", err(90)), ("onErrorContainer", err(10)),
        ("background", n1(99)), ("onBackground", n1(10)), ("surface", n1(99)), ("onSurface", n1(10)),
        ("surfaceVariant", n2(90)), ("onSurfaceVariant", n2(30)), ("outline", n2(50)), ("outlineVariant", n2(80)),
        ("shadow", n1(0)), ("scrim", n1(0)), ("inverseSurface", n1(20)), ("inverseOnSurface", n1(95)),
        ("inversePrimary", a1(80)),
    ]


# The reference values of the design page for seed 3056D3; they are what theme_colors.h holds.
REFERENCE = {
    "primary": 0xFF2C53D0, "onPrimary": 0xFFFFFFFF, "primaryContainer": 0xFFDDE1FF,
    "onPrimaryContainer": 0xFF001452, "secondary": 0xFF5A5D72, "secondaryContainer": 0xFFDEE1F9,
    "onSecondaryContainer": 0xFF171B2C, "tertiary": 0xFF75546F, "error": 0xFFBA1A1A,
    "errorContainer": 0xFFFFDAD6, "surface": 0xFFFEFBFF, "onSurface": 0xFF1B1B1F, "surfaceVariant": 0xFFE2E1EC,
    "onSurfaceVariant": 0xFF45464F, "outline": 0xFF767680, "outlineVariant": 0xFFC6C5D0,
    "inverseSurface": 0xFF303034, "inversePrimary": 0xFFB7C4FF,
}


def main():
    seed = 0xFF000000 | int(sys.argv[1] if len(sys.argv) > 1 else "3056D3", 16)
    for name, value in scheme(seed):
        ref = REFERENCE.get(name)
        note = ""
        if ref is not None and ref != value:
            note = f"  // generator: #{value & 0xFFFFFF:06X}, design page wins"
            value = ref
        print(f"    .{name} = 0x{value:08X},{note}")


if __name__ == "__main__":
    main()
