// FFmpeg's functions reached through the entries that load their library on
// the first call: arguments of every kind arrive as the caller passed them,
// the library is loaded by the first call and not before, threads that make
// the first call together all get through, and a library or function that
// is missing ends the program with its name.

#include <cstdint> // UINT64_C, which FFmpeg's headers need in C++

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" int quorvid_absent_function(int);
extern "C" int quorvid_not_in_zlib(int);

namespace {

bool Mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

// Cases that watch a library come in run in a child of their own, started
// afresh, so no earlier case has loaded it.
class LazyLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LazyLibraryTest, TheLibraryComesInWithTheFirstCallAndNotBefore)
{
    EXPECT_EXIT(
        {
            const bool before = Mapped("libavutil.so");
            const AVRational q = av_d2q(0.75, 100);
            const bool after = Mapped("libavutil.so");
            std::fprintf(stderr, "mapped before %d, after %d, 0.75 = %d/%d\n", before, after, q.num, q.den);
            std::exit(!before && after && q.num == 3 && q.den == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "mapped before 0, after 1");
}

TEST_F(LazyLibraryTest, ArgumentsAndResultsOfEveryKindPassThrough)
{
    // Each function below is called here for the first time in this
    // process, so each goes through the resolver with its own mix of
    // registers.
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000); // structs by value
    const AVRational third = av_d2q(1.0 / 3.0, 1000);                                // double in, struct out
    EXPECT_EQ(third.num, 1);
    EXPECT_EQ(third.den, 3);
    EXPECT_STREQ(av_get_pix_fmt_name(AV_PIX_FMT_YUV420P), "yuv420p"); // pointer out
    EXPECT_EQ(av_gcd(-12, 18), 6);                                    // 64-bit integers

    // Variadic, with a double: the vector-register count in %al must survive.
    char* text = av_asprintf("%d|%s|%.2f|%lld", 7, "x", 2.5, 1LL << 40);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "7|x|2.50|1099511627776");
    av_free(text);

    // Seven arguments: the last one is on the stack.
    const std::array<uint8_t, 6> source{1, 2, 3, 4, 5, 6};
    std::array<uint8_t, 6> copy{};
    const uint8_t* sourcePlanes[4] = {source.data(), nullptr, nullptr, nullptr};
    uint8_t* copyPlanes[4] = {copy.data(), nullptr, nullptr, nullptr};
    const int sourceLines[4] = {3, 0, 0, 0};
    int copyLines[4] = {3, 0, 0, 0};
    av_image_copy(copyPlanes, copyLines, sourcePlanes, sourceLines, AV_PIX_FMT_GRAY8, 3, 2);
    EXPECT_EQ(copy, source);
}

TEST_F(LazyLibraryTest, ThreadsMakingTheFirstCallTogetherAllGetThrough)
{
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<int> ready{0};
            std::atomic<int> right{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                    }
                    if (av_rescale(i + 1, 1000, 10) == (i + 1) * 100)
                        right.fetch_add(1);
                });
            for (auto& thread : threads)
                thread.join();
            std::fprintf(stderr, "%d of %d right\n", right.load(), kThreads);
            std::exit(right.load() == kThreads ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "8 of 8 right");
}

TEST_F(LazyLibraryTest, AMissingLibraryOrFunctionEndsTheProgramWithItsName)
{
    EXPECT_DEATH(quorvid_absent_function(1), "the library libquorvid-absent\\.so\\.1 could not be loaded");
    EXPECT_DEATH(quorvid_not_in_zlib(1),
                 "the function quorvid_not_in_zlib of libz\\.so\\.1 could not be loaded");
}

} // namespace
