// Generator cores: seeding, step functions, variates, the linear
// congruential generators and the float hashes, against fixed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vynculib3.hpp"
#include "vyncurandom1.hpp"

namespace vr = vyncuda::random;
namespace xo = vyncuda::random::xoroshiro;
namespace lcg = vyncuda::random::lcg;
namespace fh = vyncuda::random::fhash;
using vr::xs128pp_state;
using vr::xs64ss_state;

namespace {

// Copies the bit pattern, so a comparison of the results also separates values that == treats as
// equal, such as 0.0f and -0.0f.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

uint64_t double_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Multiplicative inverse of an odd number modulo 2^32 (Newton's iteration).
uint32_t inverse_odd(uint32_t a) {
  // For odd a, a * a is 1 modulo 8, so a is its own inverse in the low 3 bits. Each pass doubles
  // the number of correct bits (3, 6, 12, 24, 48), so the fourth pass covers all 32 and the fifth
  // leaves x unchanged. An even a has no inverse and must not be passed.
  uint32_t x = a;
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}

// A state whose next xs64ss_next output is r, inverting the output scrambler
// rotl(s0 * 0x9E3779BB, 5) * 5.
xs64ss_state state_drawing(uint32_t r) {
  // The scrambler's steps are undone in reverse order: first the multiplication by 5, then the
  // left rotation by 5 with a right rotation, and last the multiplication by the constant.
  // Unsigned wraparound keeps each product modulo 2^32.
  uint32_t y = r * inverse_odd(5u);
  y = (y >> 5) | (y << 27);
  // The output depends on the first word alone, so the second can be any number. Being non-zero,
  // it also keeps the state from being all zero when r is 0.
  return xs64ss_state(y * inverse_odd(0x9E3779BBu), 12345u);
}

// Tests that seed the global state start from its value at program start and
// put that value back.
class GlobalState : public ::testing::Test {
 protected:
  // The one-argument constructor expands the seed into two words, so this is not the all-zero
  // state that the default constructor gives.
  void SetUp() override { vr::global_randstate = xs64ss_state(0u); }
  void TearDown() override { vr::global_randstate = xs64ss_state(0u); }
};

// The counter moves by a fixed increment and the output is a mixed form of it, so after one call
// from zero the counter holds the increment itself.
TEST(SplitMix, FirstOutputsFromZero) {
  unsigned int c32 = 0;
  EXPECT_EQ(xo::splitmix32_next(&c32), 0x64625032u);
  EXPECT_EQ(c32, 0x9e3779b9u);

  unsigned long c64 = 0;
  EXPECT_EQ(xo::splitmix64_nextint(&c64), 0xe220a8397b1dcdaful);
  EXPECT_EQ(c64, 0x9e3779b97f4a7c15ul);

  // Checks only the counter: splitmix64_next must move it by the same increment as
  // splitmix64_nextint does above.
  unsigned long a64 = 0;
  xo::splitmix64_next(&a64);
  EXPECT_EQ(a64, 0x9e3779b97f4a7c15ul);
}

// A seed and the two state words that the one-argument constructor must derive from it.
struct seed_case {
  unsigned int seed;
  unsigned int s0, s1;
};

TEST(Xs64ss, SeededStates) {
  const seed_case cases[] = {
      {0u, 0xd9c0799cu, 0xaf362e10u},
      {1u, 0x14e498f0u, 0xd20ea1fdu},
      {2u, 0xaac14680u, 0xf8100972u},
  };
  for (const seed_case& c : cases) {
    const xs64ss_state s(c.seed);
    EXPECT_EQ(s.s[0], c.s0) << "seed " << c.seed;
    EXPECT_EQ(s.s[1], c.s1) << "seed " << c.seed;
  }
  // The other two constructors do no seeding: the default one leaves both words zero, and the
  // two-word one stores its arguments as given.
  const xs64ss_state zero;
  EXPECT_EQ(zero.s[0], 0u);
  EXPECT_EQ(zero.s[1], 0u);
  const xs64ss_state given(7u, 9u);
  EXPECT_EQ(given.s[0], 7u);
  EXPECT_EQ(given.s[1], 9u);
  static_assert(sizeof(xs64ss_state) == 8, "two words, nothing else");
}

TEST(Xs64ss, StepMatchesTheRecurrence) {
  xs64ss_state s(0x12345678u, 0x9abcdef0u);
  // Both words are copied before the call because xs64ss_next overwrites them, while the output
  // and the new state are all functions of the old values.
  const unsigned int s0 = s.s[0], s1 = s.s[1];
  const unsigned int prod = s0 * 0x9E3779BBu;
  const unsigned int want = ((prod << 5) | (prod >> 27)) * 5u;
  // With these inputs t is 0x88888888, so the new second word, t rotated left by 13, is
  // 0x11111111, and the t << 9 term of the first word is 0x11111000.
  const unsigned int t = s1 ^ s0;
  EXPECT_EQ(xo::xs64ss_next(&s), want);
  EXPECT_EQ(s.s[0], ((s0 << 26) | (s0 >> 6)) ^ t ^ (t << 9));
  EXPECT_EQ(s.s[1], (t << 13) | (t >> 19));
}

// Every test that touches the global state restores it, so this holds in any
// order the tests run in.
TEST(Xs64ss, GlobalStateStartsAtSeedZero) {
  // These are the words listed for seed 0 in SeededStates, so the global state must start out as
  // if built from seed 0.
  EXPECT_EQ(vr::global_randstate.s[0], 0xd9c0799cu);
  EXPECT_EQ(vr::global_randstate.s[1], 0xaf362e10u);
}

TEST_F(GlobalState, TenDrawsAfterSeedOne) {
  const unsigned int want[10] = {3308818989u, 2919225448u, 1885241192u, 3139914966u, 3594440599u,
                                 2067271137u, 763742545u,  1994272829u, 276568264u,  444967413u};
  vr::rand_seed(1);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(vr::randui32(nullptr), want[j]) << "draw " << j;

  // The same sequence from an explicit state; the global one is untouched.
  const xs64ss_state before = vr::global_randstate;
  // Seed 1 given to a local state must produce the draws that rand_seed(1) produced through the
  // null pointer, which shows that both paths share seeding and stepping.
  xs64ss_state s(1u);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(vr::randui32(&s), want[j]) << "draw " << j;
  EXPECT_EQ(vr::global_randstate.s[0], before.s[0]);
  EXPECT_EQ(vr::global_randstate.s[1], before.s[1]);
}

TEST_F(GlobalState, NullStateFallsBackToTheGlobal) {
  vr::rand_seed(5);
  // The mirror gets the same calls in the same order as the global state. Each pair of results
  // must agree, and a call that consumed a different number of draws on one side would put all
  // later pairs out of step.
  xs64ss_state mirror(5u);
  vr::rand_next(nullptr);
  vr::rand_next(&mirror);
  EXPECT_EQ(vr::randui32(nullptr), vr::randui32(&mirror));
  EXPECT_EQ(vr::randf(nullptr), vr::randf(&mirror));
  EXPECT_EQ(vr::rand(nullptr), vr::rand(&mirror));
  EXPECT_EQ(vr::randint(3, 50, nullptr), vr::randint(3, 50, &mirror));
  EXPECT_EQ(vr::randnf(nullptr), vr::randnf(&mirror));
  EXPECT_EQ(vr::randn(nullptr), vr::randn(&mirror));
  vr::rand_state_increment(17, nullptr);
  vr::rand_state_increment(17, &mirror);
  EXPECT_EQ(vr::global_randstate.s[0], mirror.s[0]);
  EXPECT_EQ(vr::global_randstate.s[1], mirror.s[1]);
}

TEST(Xs64ss, SeedingFunctionsSetTheirOwnGlobals) {
  // The expected words are those the constructors give: seed 2 from SeededStates here, and seed 0
  // from SeedZeroAndFirstOutput for the 128-bit generator.
  xo::xs64ss_seed(2);
  EXPECT_EQ(xo::xs64ss_globalstate.s[0], 0xaac14680u);
  EXPECT_EQ(xo::xs64ss_globalstate.s[1], 0xf8100972u);
  xo::xs128pp_seed(0);
  EXPECT_EQ(xo::xs128pp_globalstate.s[0], 0x6e789e6aa1b965f4ul);
  EXPECT_EQ(xo::xs128pp_globalstate.s[1], 0x06c45d188009454ful);
}

TEST(Xs64ss, StateIncrementAddsThenSteps) {
  // k is added to the first word modulo 2^32 and then one step is taken. So k = 0 still changes
  // the state, -3 added to 1 gives 0xfffffffe, and 1 added to 0xffffffff wraps to 0.
  const struct {
    int k;
    unsigned int s0;
  } cases[] = {{0, 10u}, {5, 10u}, {-3, 1u}, {1, 0xffffffffu}};
  for (const auto& c : cases) {
    xs64ss_state s(c.s0, 77u);
    xs64ss_state want(c.s0 + static_cast<unsigned int>(c.k), 77u);
    xo::xs64ss_next(&want);
    vr::rand_state_increment(c.k, &s);
    EXPECT_EQ(s.s[0], want.s[0]) << "k=" << c.k;
    EXPECT_EQ(s.s[1], want.s[1]) << "k=" << c.k;
  }
}

TEST(Xs128pp, SeedZeroAndFirstOutput) {
  xs128pp_state s(0ul);
  EXPECT_EQ(s.s[0], 0x6e789e6aa1b965f4ul);
  EXPECT_EQ(s.s[1], 0x06c45d188009454ful);
  EXPECT_EQ(xo::xs128pp_next(&s), 0x753cfb8321c2ab43ul);
  const xs128pp_state zero;
  // The OR is zero only if both words are zero, so one comparison covers the two.
  EXPECT_EQ(zero.s[0] | zero.s[1], 0ul);
}

TEST(Xs128pp, Rotate) {
  EXPECT_EQ(xo::xs128pp_rotl(0x8000000000000001ul, 1), 0x3ul);
  // Amounts 0 and 64 must return the input, although a plain pair of shifts would shift by the
  // full width of 64 for them, which C++ leaves undefined. An amount of 68 acts as 4, moving the
  // top hex digit to the bottom.
  EXPECT_EQ(xo::xs128pp_rotl(0x0123456789abcdeful, 0), 0x0123456789abcdeful);
  EXPECT_EQ(xo::xs128pp_rotl(0x0123456789abcdeful, 64), 0x0123456789abcdeful);
  EXPECT_EQ(xo::xs128pp_rotl(0x0123456789abcdeful, 68), 0x123456789abcdef0ul);
}

// Expected states are 2^64 steps of the generator's transition matrix over
// GF(2), computed independently by repeated squaring.
TEST(Xs128pp, JumpAdvancesTwoToThe64Steps) {
  // Start words a and b, and the words ja and jb they must become. The first start is the state
  // that seed 0 gives.
  const struct {
    unsigned long a, b, ja, jb;
  } cases[] = {
      {0x6e789e6aa1b965f4ul, 0x06c45d188009454ful, 0x5bbba9b06be9add1ul, 0xe3993cdc54f84288ul},
      {1ul, 2ul, 0x66fbd4be1df0a7b5ul, 0x830c3ddbb4aa3172ul},
  };
  for (const auto& c : cases) {
    xs128pp_state s(c.a, c.b);
    xo::xs128pp_jump(&s);
    EXPECT_EQ(s.s[0], c.ja);
    EXPECT_EQ(s.s[1], c.jb);
  }
}

TEST(Variates, RandintStaysInItsRange) {
  xs64ss_state s(3u);
  // Counts how often each value of 0..9 comes up. The ASSERT checks below leave the test on a bad
  // value, so the array is not indexed outside its bounds.
  int seen[10] = {};
  int widest = 0;
  for (int i = 0; i < 20000; ++i) {
    const int v = vr::randint(0, 10, &s);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    ++seen[v];
    const int w = vr::randint(0, 100000, &s);
    ASSERT_GE(w, 0);
    // Only 16 bits of a draw feed the result, so a range wider than 65536 is covered just up to
    // offset 65535. The later check that widest passes 60000 shows that the upper part of those
    // bits is really used.
    ASSERT_LE(w, 65535);
    if (w > widest) widest = w;
    const int n = vr::randint(-7, -2, &s);
    ASSERT_GE(n, -7);
    ASSERT_LT(n, -2);
  }
  for (int v = 0; v < 10; ++v) EXPECT_GT(seen[v], 0) << v;
  EXPECT_GT(widest, 60000);
}

TEST(Variates, RandintUsesBitsOneToSixteen) {
  // The value is a plus (bits 1..16 of the draw) modulo (b - a). In the last row b - a is
  // 4294967295, which does not fit an int, yet the result must still be a + 65535.
  const struct {
    uint32_t draw;
    int a, b, want;
  } cases[] = {
      {0x0001FFFEu, 0, 65536, 65535},  // bits 1..16 all set
      {0x00000001u, 0, 10, 0},         // bit 0 ignored
      {0xFFFE0000u, 5, 6, 5},          // bits 17..31 ignored
      {0x00000014u, 100, 107, 103},    // v = 10, 10 mod 7 = 3
      {0x0001FFFEu, -2147483647 - 1, 2147483647, -2147483647 - 1 + 65535},
  };
  for (const auto& c : cases) {
    xs64ss_state s = state_drawing(c.draw);
    EXPECT_EQ(vr::randint(c.a, c.b, &s), c.want) << std::hex << c.draw;
  }
}

TEST(Variates, RandintOfAnEmptyRangeReturnsItsStartAndStillDraws) {
  const int ranges[][2] = {{4, 4}, {9, 2}, {0, -5}};
  for (const auto& r : ranges) {
    xs64ss_state s(8u);
    xs64ss_state mirror(8u);
    // An empty or reversed range must cost exactly one step, like a normal one, so the position in
    // the sequence does not depend on the bounds passed.
    xo::xs64ss_next(&mirror);
    EXPECT_EQ(vr::randint(r[0], r[1], &s), r[0]);
    EXPECT_EQ(s.s[0], mirror.s[0]);
    EXPECT_EQ(s.s[1], mirror.s[1]);
  }
}

TEST(Variates, UniformEndpoints) {
  // Floats just below 2^32 are 256 apart, so 2^32 - 128 is a tie that rounds to 2^32 and randf
  // returns exactly 1. One less rounds down to 2^32 - 256, giving 0.99999994f. A double holds each
  // 32-bit draw exactly, so rand stays below 1.
  const struct {
    uint32_t draw;
    float f;
    double d;
  } cases[] = {
      {0u, 0.0f, 0.0},
      {4294967168u, 1.0f, 4294967168.0 / 4294967296.0},  // 2^32 - 128 rounds up to 2^32
      {4294967167u, 0.99999994f, 4294967167.0 / 4294967296.0},
      {0xFFFFFFFFu, 1.0f, 1.0 - 0x1p-32},
      {0x80000000u, 0.5f, 0.5},
  };
  for (const auto& c : cases) {
    xs64ss_state s = state_drawing(c.draw);
    // The copy is taken before randf steps s, so that rand is tested on the same draw.
    xs64ss_state t = s;
    EXPECT_EQ(vr::randf(&s), c.f) << c.draw;
    EXPECT_EQ(vr::rand(&t), c.d) << c.draw;
  }
}

TEST(Variates, NormalsUseTwoDrawsAndTheCosineBranch) {
  xs64ss_state s(11u);
  xs64ss_state u = s;
  // The two uniforms are drawn in separate statements because their order matters: the first goes
  // into the logarithm, the second into the cosine. C++ does not fix the order of two calls inside
  // one expression.
  const float u1 = vr::randf(&u);
  const float u2 = vr::randf(&u);
  const float want = std::cos(u2 * 6.2831855f) * std::sqrt(-2.0f * std::log(u1));
  EXPECT_EQ(vr::randnf(&s), want);
  EXPECT_EQ(s.s[0], u.s[0]);
  EXPECT_EQ(s.s[1], u.s[1]);

  xs64ss_state d(11u);
  xs64ss_state v = d;
  const double v1 = vr::rand(&v);
  const double v2 = vr::rand(&v);
  EXPECT_EQ(vr::randn(&d), std::cos(v2 * 6.283185307179587) * std::sqrt(-2.0 * std::log(v1)));
  EXPECT_EQ(d.s[0], v.s[0]);
}

TEST(Variates, TwoPiConstants) {
  EXPECT_EQ(float_bits(vr::rand_twopif), 0x40C90FDBu);
  EXPECT_EQ(double_bits(vr::rand_twopi), 0x401921FB54442D19ull);
  // Doubling a binary floating-point number only changes its exponent, so this comparison is
  // exact.
  EXPECT_EQ(vr::rand_twopi, 2.0 * vyncuda::pi);
}

TEST(Variates, NormalOfAZeroDrawIsInfiniteAndOfAUnitDrawZero) {
  // A first uniform of 0 makes the logarithm minus infinity and the square root infinite. The sign
  // comes from the cosine, so isinf is used to accept either.
  xs64ss_state s = state_drawing(0u);
  EXPECT_TRUE(std::isinf(vr::randnf(&s)));
  xs64ss_state t = state_drawing(0u);
  EXPECT_TRUE(std::isinf(vr::randn(&t)));
  xs64ss_state one = state_drawing(0xFFFFFFFFu);  // randf gives exactly 1.0
  // The logarithm of 1 is 0, so the product is a zero of either sign, and == accepts both.
  EXPECT_EQ(vr::randnf(&one), 0.0f);
}

TEST(Dpr32, Sequences) {
  int seed = 1;
  // Each step is (25137 * seed + 1) modulo 2^29. From 25138 that is 631893907 - 536870912 =
  // 95022995.
  const int want[] = {25138, 95022995, 54337828, 90382309, 439272662};
  for (int w : want) {
    lcg::dpr32_nextseed(&seed);
    EXPECT_EQ(seed, w);
  }
  lcg::dpr32_nextseed(nullptr);  // nothing happens

  int s = 1;
  EXPECT_EQ(lcg::dpr32_randf(&s), 25138.0f * 0x1p-29f);
  EXPECT_EQ(s, 25138);
  // A null seed behaves like a seed of 1, and the repeated call shows that nothing is remembered
  // between such calls.
  EXPECT_EQ(lcg::dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
  EXPECT_EQ(lcg::dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
}

TEST(Dpr32, NegativeAndHugeSeedsGiveTheExactResidue) {
  const int seeds[] = {-1, -123456789, 2147483647, -2147483647 - 1, 536870911};
  for (int seed : seeds) {
    int s = seed;
    lcg::dpr32_nextseed(&s);
    // The % operator keeps the sign of its left operand, so the modulus is added and reduced again
    // to land in 0..2^29 - 1. For seed -1, -25136 becomes 536845776. The 64-bit product cannot
    // overflow for an int seed.
    const int64_t exact = ((25137LL * seed + 1) % 536870912 + 536870912) % 536870912;
    EXPECT_EQ(s, exact) << seed;
  }
}

TEST(Dpr32, UniformReachesOneAndNormalsTakeTwoSteps) {
  // The seed whose successor is 2^29 - 1, found by inverting the step.
  const uint32_t inv = inverse_odd(25137u);
  // An inverse modulo 2^32 is also one modulo 2^29, so masking to 29 bits is enough.
  const int top = static_cast<int>(((536870911u - 1u) * inv) & 0x1FFFFFFFu);
  int s = top;
  // 2^29 - 1 needs 29 significant bits and a float has 24, so it rounds up to 2^29 and the scaled
  // result is exactly 1.
  EXPECT_EQ(lcg::dpr32_randf(&s), 1.0f);
  EXPECT_EQ(s, 536870911);

  int a = 9;
  int b = 9;
  const float u1 = lcg::dpr32_randf(&b);
  const float u2 = lcg::dpr32_randf(&b);
  EXPECT_EQ(lcg::dpr32_randnf(&a), std::cos(u2 * 6.2831855f) * std::sqrt(-2.0f * std::log(u1)));
  EXPECT_EQ(a, b);
  int one = 1;
  const float n1 = lcg::dpr32_randnf(&one);
  EXPECT_EQ(lcg::dpr32_randnf(nullptr), n1);
}

TEST(Dpr64, Sequences) {
  long seed = 0;
  // Each step is (1201633 * seed + 1) modulo 2^32 - 1. The third value is 1443923068323 - 336 *
  // 4294967295 = 814057203.
  const long want[] = {1, 1201634, 814057203};
  for (long w : want) {
    lcg::dpr64_nextseed(&seed);
    EXPECT_EQ(seed, w);
  }
  lcg::dpr64_nextseed(nullptr);

  long s = 0;
  // The double version divides by the largest residue, 2^32 - 2, so that residue maps to exactly
  // 1. The float version below scales by 2^-32 instead. Here a null seed acts as 0, not as 1.
  EXPECT_EQ(lcg::dpr64_randd(&s), 1.0 / 4294967294.0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(lcg::dpr64_randd(nullptr), 1.0 / 4294967294.0);
  long f = 1;
  EXPECT_EQ(lcg::dpr64_randf(&f), 1201634.0f * 0x1p-32f);
  EXPECT_EQ(f, 1201634);
  EXPECT_EQ(lcg::dpr64_randf(nullptr), 1.0f * 0x1p-32f);
}

TEST(Dpr64, ResultStaysInRangeForNegativeSeeds) {
  // The product for -9000000000000 is about -1.08e19, outside the signed 64-bit range, and the
  // result must still lie in 0..4294967294.
  const long seeds[] = {-1, -4294967295L, -9000000000000L, 4294967294L};
  for (long seed : seeds) {
    long s = seed;
    lcg::dpr64_nextseed(&s);
    EXPECT_GE(s, 0) << seed;
    EXPECT_LE(s, 4294967294L) << seed;
  }
  long m = -1;  // 1201633 * -1 + 1 = -1201632
  lcg::dpr64_nextseed(&m);
  EXPECT_EQ(m, 4294967295L - 1201632L);
}

TEST(Fhash, SymmetricAndInRange) {
  // Squaring 1e20f or 3e38f would overflow a float to infinity and end in NaN, so these values
  // pass only if the argument is reduced before the polynomial is evaluated.
  const float xs[] = {0.0f, 0.5f, 1.0f, 3.25f, 17.0f, 1234.5f, 9999.99f, 10000.0f, 123456.78f, 1e20f, 3e38f};
  for (float x : xs) {
    const float h = fh::fhash1d_su(x);
    EXPECT_EQ(float_bits(h), float_bits(fh::fhash1d_su(-x))) << x;
    EXPECT_GE(h, 0.0f) << x;
    EXPECT_LT(h, 1.0f) << x;
  }
  EXPECT_EQ(float_bits(fh::fhash1d_su(-0.0f)), float_bits(fh::fhash1d_su(0.0f)));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(fh::fhash1d_su(inf)));
  EXPECT_TRUE(std::isnan(fh::fhash1d_su(-inf)));
  EXPECT_TRUE(std::isnan(fh::fhash1d_su(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Fhash, OneDimensionalSteps) {
  // x = 2: every step rounded on its own in single precision.
  const float a = 2.0f;
  // Here (3678.453 + 2) * 2 + 7890.453 is about 15251.36, which fmod reduces to about 5251.36
  // before the next stage.
  const float b = std::fmod((3678.453f + a) * a + 7890.453f, 10000.0f);
  const float c = std::fmod((8927.214f + b) * b, 10000.0f);
  const float d = std::fmod((3656.234f + c) * c, 10000.0f);
  EXPECT_EQ(fh::fhash1d_su(2.0f), d / 10000.0f);
  // The argument itself is taken modulo 10000, so 10002 hashes like 2.
  EXPECT_EQ(fh::fhash1d_su(10002.0f), fh::fhash1d_su(2.0f));
}

TEST(Fhash, PointsFoldInTheLastCoordinateFirst) {
  const float x = 1.5f, y = -2.25f, z = 7.0f, w = 0.125f;
  // The hash of z is squared, scaled by 1000 and added to y before hashing again, and x enters
  // last. The grouping (1000 * h) * h matters because the results are compared exactly.
  float h = fh::fhash1d_su(z);
  h = fh::fhash1d_su((1000.0f * h) * h + y);
  EXPECT_EQ(fh::fhash3d_su(x, y, z), fh::fhash1d_su((1000.0f * h) * h + x));

  float g = fh::fhash1d_su(w);
  g = fh::fhash1d_su((1000.0f * g) * g + z);
  g = fh::fhash1d_su((1000.0f * g) * g + y);
  EXPECT_EQ(fh::fhash4d_su(x, y, z, w), fh::fhash1d_su((1000.0f * g) * g + x));
  EXPECT_NE(fh::fhash3d_su(x, y, z), fh::fhash3d_su(z, y, x));
}

TEST(Lcg, EmptyEntryPointsRun) {
  // There is no result to check: the calls only have to link and return.
  lcg::test_dprg32();
  lcg::test_dprg64();
}

}  // namespace
