#!/usr/bin/env python3
# Derives the bit-plane AES S-box circuit of lib/crypto/aesCircuit.h and
# prints the body of AesSboxPlanes. The field is the tower
# GF(2^8) = GF(16)[Y]/(Y^2 + Y + lam) in the normal basis (Y, Y^16),
# GF(16) = GF(4)[z]/(z^2 + z + mu), GF(4) = GF(2)[w]/(w^2 + w + 1);
# lam and the image of x are chosen for the fewest XORs in the two outer
# linear layers. Every step is checked against the S-box for all bytes.
import itertools, sys

def mul_aes(a, b):
    p = 0
    while b:
        if b & 1: p ^= a
        a <<= 1
        if a & 0x100: a ^= 0x11B
        b >>= 1
    return p

def inv_aes(a):
    if a == 0: return 0
    for c in range(1, 256):
        if mul_aes(a, c) == 1: return c

def rotl8(x, s): return ((x << s) | (x >> (8 - s))) & 0xFF
def affine(q): return q ^ rotl8(q,1) ^ rotl8(q,2) ^ rotl8(q,3) ^ rotl8(q,4)
SBOX = [affine(inv_aes(x)) ^ 0x63 for x in range(256)]
assert SBOX[0x53] == 0xED

def mul4(x, y):
    x1, x0, y1, y0 = x >> 1, x & 1, y >> 1, y & 1
    p, q, r = x1 & y1, x0 & y0, (x1 ^ x0) & (y1 ^ y0)
    return ((r ^ q) << 1) | (p ^ q)
MU = 2
def mulmu(x): return mul4(x, MU)
def mul16(a, b):
    a1, a0, b1, b0 = a >> 2, a & 3, b >> 2, b & 3
    P, Q, R = mul4(a1, b1), mul4(a0, b0), mul4(a1 ^ a0, b1 ^ b0)
    return ((R ^ Q) << 2) | (mulmu(P) ^ Q)
# check GF16 is a field
for a in range(1, 16):
    assert sum(1 for b in range(16) if mul16(a, b) == 1) == 1
def inv16(a):
    if a == 0: return 0
    return [b for b in range(16) if mul16(a, b) == 1][0]

def lam_ok(l):
    return all((mul16(t, t) ^ t ^ l) != 0 for t in range(16))

def mul256(x, y, lam):
    a, b, c, d = x >> 4, x & 15, y >> 4, y & 15
    s = mul16(lam, mul16(a ^ b, c ^ d))
    return ((mul16(a, c) ^ s) << 4) | (mul16(b, d) ^ s)

def pow256(x, n, lam):
    r = 0x11  # 1 = Y + Y'
    for _ in range(n): r = mul256(r, x, lam)
    return r

def inv256(x, lam):
    a, b = x >> 4, x & 15
    n = mul16(a, b) ^ mul16(lam, mul16(a ^ b, a ^ b))
    ni = inv16(n)
    return (mul16(b, ni) << 4) | mul16(a, ni)

# Linear algebra over GF(2): matrices as lists of row masks.
def mat_from_columns(cols):
    rows = []
    for i in range(8):
        m = 0
        for j, c in enumerate(cols):
            if (c >> i) & 1: m |= 1 << j
        rows.append(m)
    return rows
def mat_apply(rows, v):
    r = 0
    for i, m in enumerate(rows):
        if bin(m & v).count('1') & 1: r |= 1 << i
    return r
def mat_inv(rows):
    n = len(rows)
    a = [(rows[i], 1 << i) for i in range(n)]
    for c in range(n):
        p = next(i for i in range(c, n) if (a[i][0] >> c) & 1)
        a[c], a[p] = a[p], a[c]
        for i in range(n):
            if i != c and (a[i][0] >> c) & 1:
                a[i] = (a[i][0] ^ a[c][0], a[i][1] ^ a[c][1])
    return [a[i][1] for i in range(n)]

def paar(targets, nvars):
    """Greedy shared-XOR search. targets: list of masks over variables.
    Returns (list of (new, x, y), final var per target)."""
    t = list(targets)
    gates = []
    n = nvars
    while True:
        best, bc = None, 1
        live = [m for m in t if bin(m).count('1') > 1]
        if not live: break
        counts = {}
        for m in live:
            bits = [i for i in range(n) if (m >> i) & 1]
            for x, y in itertools.combinations(bits, 2):
                counts[(x, y)] = counts.get((x, y), 0) + 1
        (x, y), c = max(counts.items(), key=lambda kv: (kv[1], -kv[0][0], -kv[0][1]))
        gates.append((n, x, y))
        for k, m in enumerate(t):
            if (m >> x) & 1 and (m >> y) & 1:
                t[k] = (m & ~((1 << x) | (1 << y))) | (1 << n)
        n += 1
    final = [m.bit_length() - 1 for m in t]
    return gates, final

def forms9(v):
    # v: list of 4 masks [bit0, bit1, bit2, bit3] for a 4-bit tower value;
    # a3 a2 = high GF4 element (w-coef, const), a1 a0 low.
    a0, a1, a2, a3 = v
    return [a3, a2, a3 ^ a2, a1, a0, a1 ^ a0, a3 ^ a1, a2 ^ a0, a3 ^ a2 ^ a1 ^ a0]

def mul16_products():
    # For C = A*B via forms9: each output bit of C as a set (mask) of the
    # 9 products p_k = FA_k & FB_k. Found by evaluating with symbolic masks.
    # Order of products in forms9: P(p,q,r) of A1B1, Q of A0B0, R of sums.
    # GF4 (x1x0)(y1y0): p=x1y1 q=x0y0 r=(x1^x0)(y1^y0); c1=r^q, c0=p^q
    def g4(base):
        p, q, r = 1 << base, 1 << (base + 1), 1 << (base + 2)
        return (r ^ q, p ^ q)  # (c1, c0)
    P, Q, R = g4(0), g4(3), g4(6)
    # mu*(x1,x0) = (x1^x0, x1)
    muP = (P[0] ^ P[1], P[0])
    C1 = (R[0] ^ Q[0], R[1] ^ Q[1])
    C0 = (muP[0] ^ Q[0], muP[1] ^ Q[1])
    # bits: c3 c2 = C1, c1 c0 = C0
    return [C0[1], C0[0], C1[1], C1[0]]  # bit0..bit3

PROD = mul16_products()
# verify symbolic product map
def eval_mul16(a, b):
    fa = forms9([(a >> i) & 1 for i in range(4)])
    fb = forms9([(b >> i) & 1 for i in range(4)])
    p = [x & y for x, y in zip(fa, fb)]
    r = 0
    for i, m in enumerate(PROD):
        v = 0
        for k in range(9):
            if (m >> k) & 1: v ^= p[k]
        r |= v << i
    return r
for a in range(16):
    for b in range(16):
        assert eval_mul16(a, b) == mul16(a, b)

def build(lam, beta):
    # M: AES bits -> tower bits (columns beta^i)
    cols = [pow256(beta, i, lam) for i in range(8)]
    M = mat_from_columns(cols)
    Minv = mat_inv(M)
    for u in range(256):
        assert mat_apply(Minv, mat_apply(M, u)) == u
    # bottom: s = A * Minv * t'
    B = []
    for i in range(8):
        # row i of A*Minv
        m = 0
        for j in range(8):
            # column j: A*Minv e_j
            if (affine(mat_apply(Minv, 1 << j)) >> i) & 1: m |= 1 << j
        B.append(m)
    # check full map
    for u in range(256):
        t = mat_apply(M, u)
        ti = inv256(t, lam)
        assert mat_apply(B, ti) ^ 0x63 == SBOX[u], (lam, beta)
    return M, B

def linear_of_lam_sq(lam):
    # 4x4 matrix of v -> lam * v^2 over GF(2) (rows as masks over v bits)
    cols = [mul16(lam, mul16(1 << i, 1 << i)) for i in range(4)]
    rows = []
    for i in range(4):
        m = 0
        for j in range(4):
            if (cols[j] >> i) & 1: m |= 1 << j
        rows.append(m)
    return rows

def circuit(lam, beta):
    M, B = build(lam, beta)
    # tower bits in terms of u: t bits 0..3 = b, 4..7 = a
    tb = [M[i] for i in range(4)]
    ta = [M[i] for i in range(4, 8)]
    Fa = forms9(ta)
    Fb = forms9(tb)
    # L = lam*(a+b)^2: bit i = XOR over j of Lrows[i]_j * (a_j ^ b_j)
    Lr = linear_of_lam_sq(lam)
    L = []
    for i in range(4):
        m = 0
        for j in range(4):
            if (Lr[i] >> j) & 1: m ^= ta[j] ^ tb[j]
        L.append(m)
    top_targets = Fa + Fb + L
    return M, B, Fa, Fb, L, top_targets

def cost_top(tt):
    uniq = sorted(set(tt) - {0})
    g, _ = paar(uniq, 8)
    return len(g)

best = None
for lam in range(16):
    if not lam_ok(lam): continue
    roots = [x for x in range(256) if pow256(x, 8, lam) ^ pow256(x, 4, lam) ^ pow256(x, 3, lam) ^ pow256(x, 1, lam) ^ 0x11 == 0]
    for beta in roots:
        M, B, Fa, Fb, L, tt = circuit(lam, beta)
        ct = cost_top(tt)
        # bottom: 18 products -> 8 bits
        # t' : a' = b*Ninv (bits 4..7) products 9..17 (Fb x Fn), b' = a*Ninv products 0..8 (Fa x Fn)
        tp = []
        for i in range(4): tp.append(PROD[i])          # b' bits from products 0..8
        for i in range(4): tp.append(PROD[i] << 9)     # a' bits from products 9..17
        bot = []
        for i in range(8):
            m = 0
            for j in range(8):
                if (B[i] >> j) & 1: m ^= tp[j]
            bot.append(m)
        g, _ = paar(bot, 18)
        cb = len(g)
        if best is None or ct + cb < best[0]:
            best = (ct + cb, lam, beta, ct, cb)
print('lam %d, x -> 0x%02x: %d + %d XORs in the outer layers' %
      (best[1], best[2], best[3], best[4]), file=sys.stderr)

# ---- Emit the straight-line program for the best choice ----
_, LAM, BETA, _, _ = best
M, B, Fa, Fb, L, tt = circuit(LAM, BETA)

lines = []   # (dst, op, a, b)
counter = [0]
def new(op, a, b):
    name = 't%d' % counter[0]
    counter[0] += 1
    lines.append((name, op, a, b))
    return name

def linear_layer(var_names, target_masks):
    """Computes each target (mask over var_names) with shared XORs.
    Returns the signal name per target."""
    uniq = sorted(set(target_masks))
    assert 0 not in uniq
    gates, final = paar(uniq, len(var_names))
    names = list(var_names)
    for n, x, y in gates:
        assert n == len(names)
        names.append(new('^', names[x], names[y]))
    m2s = {m: names[f] for m, f in zip(uniq, final)}
    return [m2s[m] for m in target_masks]

U = ['x[%d]' % i for i in range(8)]
top = linear_layer(U, Fa + Fb + L)
sa, sb, sl = top[0:9], top[9:18], top[18:22]
p = [new('&', sa[k], sb[k]) for k in range(9)]
# N = a*b + L
nmasks = [PROD[i] | (1 << (9 + i)) for i in range(4)]
n = linear_layer(p + sl, nmasks)
# GF(16) inverse of n (bits n0..n3), through GF(4).
n0, n1, n2, n3 = n
def x(a, b): return new('^', a, b)
def a_(a, b): return new('&', a, b)
def g4mul(x1, x0, y1, y0):
    pp = a_(x1, y1); qq = a_(x0, y0); rr = a_(x(x1, x0), x(y1, y0))
    return x(rr, qq), x(pp, qq)
c1, c0 = g4mul(n3, n2, n1, n0)
e1 = x(x(c1, n2), n1)
e0 = x(x(x(c0, n3), n1), n0)
f1, f0 = e1, x(e1, e0)
# out hi = N1*Einv, out lo = (N1+N0)*Einv; products kept for the forms.
sf = x(f1, f0)
h = [a_(n3, f1), a_(n2, f0), a_(x(n3, n2), sf)]
s31, s20 = x(n3, n1), x(n2, n0)
l = [a_(s31, f1), a_(s20, f0), a_(x(s31, s20), sf)]
# g4 output (c1, c0) = (r^q, p^q) with [p,q,r]
prods6 = h + l
def g4out(base):
    return ((1 << (base + 2)) | (1 << (base + 1)), (1 << base) | (1 << (base + 1)))
oh1, oh0 = g4out(0)
ol1, ol0 = g4out(3)
obits = [ol0, ol1, oh0, oh1]   # o0..o3
fn = linear_layer(prods6, forms9(obits))
q = [new('&', sa[k], fn[k]) for k in range(9)] + \
    [new('&', sb[k], fn[k]) for k in range(9)]
tp = [PROD[i] for i in range(4)] + [PROD[i] << 9 for i in range(4)]
bot = []
for i in range(8):
    m = 0
    for j in range(8):
        if (B[i] >> j) & 1: m ^= tp[j]
    bot.append(m)
outs = linear_layer(q, bot)

def simulate(u):
    env = {'x[%d]' % i: (u >> i) & 1 for i in range(8)}
    for d, op, a, b in lines:
        env[d] = env[a] ^ env[b] if op == '^' else env[a] & env[b]
    return sum(env[o] << i for i, o in enumerate(outs))
for u in range(256):
    assert simulate(u) ^ 0x63 == SBOX[u], u
nx = sum(1 for l_ in lines if l_[1] == '^')
na = sum(1 for l_ in lines if l_[1] == '&')
print('lam', LAM, 'beta', hex(BETA), 'xor', nx, 'and', na, file=sys.stderr)

# No gate is unused; print the C++ body.
used = set(outs)
for d, op, a, b in reversed(lines):
    if d in used:
        used.add(a); used.add(b)
assert all(d in used for d, _, _, _ in lines)
out = []
for d, op, a, b in lines:
    out.append('   const T %s = %s %s %s;' % (d, a, op, b))
for i, o in enumerate(outs):
    out.append('   x[%d] = %s;' % (i, o))
print('\n'.join(out))
