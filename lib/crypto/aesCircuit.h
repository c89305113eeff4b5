/* aesCircuit.h --
 *    The AES S-box as a circuit of 98 XOR and 36 AND gates, for code that
 *    works on bit planes (many bytes at once, one bit of each per word).
 *
 *    Inversion in GF(2^8) is done in the isomorphic tower field
 *    GF(16)[Y]/(Y^2 + Y + 12) in the normal basis (Y, Y^16), with
 *    GF(16) = GF(4)[z]/(z^2 + z + w) and GF(4) = GF(2)[w]/(w^2 + w + 1);
 *    the map from the AES field sends x to 0x26 (a root of the AES
 *    polynomial there). Writing an element aY + bY^16, its inverse is
 *    (bY + aY^16) / N with N = ab + 12 (a + b)^2, so the circuit is: a
 *    linear layer giving a, b and the sums a Karatsuba product needs;
 *    ab; N; N's inverse through GF(4); the products b/N and a/N; and a
 *    linear layer that maps back and applies the affine step. The linear
 *    layers share their sums (greedy pairing). scripts/aes-sbox-circuit.py
 *    derives the body below; aes.cpp checks it against the S-box table
 *    for every byte at compile time.
 */
#ifndef AESCIRCUIT_H
#define AESCIRCUIT_H

/*
 * AesSboxPlanes --
 *    x[i]: bit i of each byte (T: any type with ^ and &). Replaces each
 *    byte with its S-box value XOR 0x63; the constant is left to the
 *    caller, who can fold it into the round keys. Always inlined, so that
 *    vector callers get it built for their own instruction set.
 */
template <class T>
__attribute__((always_inline)) constexpr void
AesSboxPlanes(T x[8])
{
   const T t0 = x[1] ^ x[3];
   const T t1 = x[4] ^ x[7];
   const T t2 = x[5] ^ x[6];
   const T t3 = x[0] ^ t2;
   const T t4 = x[2] ^ t0;
   const T t5 = x[1] ^ x[7];
   const T t6 = t0 ^ t1;
   const T t7 = x[2] ^ t1;
   const T t8 = x[6] ^ t4;
   const T t9 = x[0] ^ t6;
   const T t10 = x[0] ^ t8;
   const T t11 = x[1] ^ t3;
   const T t12 = x[1] ^ t7;
   const T t13 = x[2] ^ x[4];
   const T t14 = x[2] ^ x[7];
   const T t15 = x[2] ^ t3;
   const T t16 = x[4] ^ t2;
   const T t17 = x[4] ^ t3;
   const T t18 = x[5] ^ x[7];
   const T t19 = x[5] ^ t4;
   const T t20 = x[5] ^ t5;
   const T t21 = x[5] ^ t7;
   const T t22 = x[6] ^ t1;
   const T t23 = x[7] ^ t3;
   const T t24 = t2 ^ t6;
   const T t25 = t4 ^ t16;
   const T t26 = t5 ^ t15;
   const T t27 = t13 & t21;
   const T t28 = t1 & t8;
   const T t29 = t14 & t24;
   const T t30 = t12 & t6;
   const T t31 = t17 & x[0];
   const T t32 = t26 & t9;
   const T t33 = t5 & t19;
   const T t34 = t23 & t10;
   const T t35 = t11 & t3;
   const T t36 = t29 ^ t31;
   const T t37 = t31 ^ t34;
   const T t38 = t27 ^ t32;
   const T t39 = t28 ^ t30;
   const T t40 = t30 ^ t33;
   const T t41 = t32 ^ t35;
   const T t42 = t25 ^ t36;
   const T t43 = t18 ^ t36;
   const T t44 = t22 ^ t37;
   const T t45 = t20 ^ t37;
   const T t46 = t38 ^ t43;
   const T t47 = t39 ^ t42;
   const T t48 = t40 ^ t44;
   const T t49 = t41 ^ t45;
   const T t50 = t49 & t46;
   const T t51 = t48 & t47;
   const T t52 = t49 ^ t48;
   const T t53 = t46 ^ t47;
   const T t54 = t52 & t53;
   const T t55 = t54 ^ t51;
   const T t56 = t50 ^ t51;
   const T t57 = t55 ^ t48;
   const T t58 = t57 ^ t46;
   const T t59 = t56 ^ t49;
   const T t60 = t59 ^ t46;
   const T t61 = t60 ^ t47;
   const T t62 = t58 ^ t61;
   const T t63 = t58 ^ t62;
   const T t64 = t49 & t58;
   const T t65 = t48 & t62;
   const T t66 = t49 ^ t48;
   const T t67 = t66 & t63;
   const T t68 = t49 ^ t46;
   const T t69 = t48 ^ t47;
   const T t70 = t68 & t58;
   const T t71 = t69 & t62;
   const T t72 = t68 ^ t69;
   const T t73 = t72 & t63;
   const T t74 = t64 ^ t65;
   const T t75 = t64 ^ t67;
   const T t76 = t65 ^ t67;
   const T t77 = t70 ^ t71;
   const T t78 = t70 ^ t73;
   const T t79 = t71 ^ t73;
   const T t80 = t74 ^ t77;
   const T t81 = t75 ^ t78;
   const T t82 = t76 ^ t79;
   const T t83 = t13 & t76;
   const T t84 = t1 & t74;
   const T t85 = t14 & t75;
   const T t86 = t12 & t79;
   const T t87 = t17 & t77;
   const T t88 = t26 & t78;
   const T t89 = t5 & t82;
   const T t90 = t23 & t80;
   const T t91 = t11 & t81;
   const T t92 = t21 & t76;
   const T t93 = t8 & t74;
   const T t94 = t24 & t75;
   const T t95 = t6 & t79;
   const T t96 = x[0] & t77;
   const T t97 = t9 & t78;
   const T t98 = t19 & t82;
   const T t99 = t10 & t80;
   const T t100 = t3 & t81;
   const T t101 = t83 ^ t84;
   const T t102 = t88 ^ t101;
   const T t103 = t86 ^ t102;
   const T t104 = t89 ^ t94;
   const T t105 = t92 ^ t100;
   const T t106 = t95 ^ t96;
   const T t107 = t97 ^ t103;
   const T t108 = t90 ^ t104;
   const T t109 = t91 ^ t99;
   const T t110 = t95 ^ t107;
   const T t111 = t98 ^ t105;
   const T t112 = t101 ^ t109;
   const T t113 = t106 ^ t108;
   const T t114 = t84 ^ t85;
   const T t115 = t87 ^ t102;
   const T t116 = t89 ^ t98;
   const T t117 = t92 ^ t93;
   const T t118 = t93 ^ t103;
   const T t119 = t93 ^ t113;
   const T t120 = t96 ^ t99;
   const T t121 = t98 ^ t100;
   const T t122 = t100 ^ t107;
   const T t123 = t104 ^ t105;
   const T t124 = t106 ^ t112;
   const T t125 = t110 ^ t117;
   const T t126 = t110 ^ t121;
   const T t127 = t111 ^ t113;
   const T t128 = t111 ^ t118;
   const T t129 = t112 ^ t123;
   const T t130 = t114 ^ t119;
   const T t131 = t115 ^ t127;
   const T t132 = t116 ^ t124;
   const T t133 = t120 ^ t122;
   x[0] = t132;
   x[1] = t129;
   x[2] = t131;
   x[3] = t133;
   x[4] = t126;
   x[5] = t130;
   x[6] = t125;
   x[7] = t128;
}

#endif
