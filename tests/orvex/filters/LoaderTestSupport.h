// What the loader tests share: a live fake engine (so reports reach OnLog), a
// private home and temporary folder per test, the platform log captured, and
// small stream builders for images.
#pragma once

#include "orvex/filters/FilterImage.h"
#include "orvex/filters/FilterLoader.h"
#include "platform/log/Log.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvid::orvex::filters::test {

namespace fs = std::filesystem;

// A packed image made at run time from any bytes (a small library, noise).
struct TOwnedImage {
    std::vector<std::uint8_t> Packed;
    std::uint32_t Checksum = 0;

    static TOwnedImage Of(const std::vector<std::uint8_t>& Library)
    {
        TOwnedImage I;
        I.Packed = PackFilterImage(Library.data(), Library.size());
        I.Checksum = FilterImageChecksum(Library.data(), Library.size());
        return I;
    }
    TFilterImageSource Source() const
    {
        return [this](TFilterImage& Image) {
            Image.Data = Packed.data();
            Image.Size = Packed.size();
            Image.Checksum = Checksum;
            return true;
        };
    }
};

inline std::vector<std::uint8_t> ReadBytes(const fs::path& File)
{
    const std::string Text = quorvid::test::readFile(File);
    return std::vector<std::uint8_t>(Text.begin(), Text.end());
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OriginalTmp();
        quorvid::orvex::test::TestApp();
        ::setenv("QUORVID_HOME", Home.path().c_str(), 1);
        UseTemporaryFolder(Home / "tmp");
        fs::create_directories(Home / "tmp");
        Previous =
            platform::setLogSink([this](const char* Category, platform::LogLevel, std::string_view Text) {
                std::lock_guard<std::mutex> Lock(LogMutex);
                Logged += std::string(Category) + ": " + std::string(Text) + "\n";
            });
        StartEngine();
    }
    void TearDown() override
    {
        Engine.reset();
        platform::setLogSink(Previous);
        // The next fixture makes its home in the machine's temporary folder.
        if (OriginalTmp().empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", OriginalTmp().c_str(), 1);
    }
    static const std::string& OriginalTmp()
    {
        static const std::string Value = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        return Value;
    }

    void UseTemporaryFolder(const fs::path& Folder)
    {
        Tmp = Folder;
        ::setenv("TMPDIR", Folder.c_str(), 1);
    }
    void StartEngine()
    {
        Engine = std::make_unique<quorvid::orvex::test::TFakeEngine>();
        Engine->StartRuntime();
    }

    // Codes and texts of the OnLog reports so far.
    std::vector<std::pair<int, std::string>> Reports() const
    {
        std::vector<std::pair<int, std::string>> Out;
        for (const auto& D : Engine->Snapshot())
            if (D.What == "log")
                Out.emplace_back(D.Number, D.Text);
        return Out;
    }
    std::string LoggedText()
    {
        std::lock_guard<std::mutex> Lock(LogMutex);
        return Logged;
    }
    // Regular files under the temporary folder, the process lock files aside.
    std::vector<fs::path> FilesLeft() const
    {
        std::vector<fs::path> Files;
        std::error_code Ec;
        for (fs::recursive_directory_iterator It(Tmp, Ec), End; !Ec && It != End; It.increment(Ec))
            if (It->is_regular_file() && It->path().filename() != ".lock")
                Files.push_back(It->path());
        return Files;
    }

    quorvid::test::TempDir Home;
    fs::path Tmp;
    std::unique_ptr<quorvid::orvex::test::TFakeEngine> Engine;
    platform::LogSink Previous;
    std::mutex LogMutex;
    std::string Logged;
};

} // namespace quorvid::orvex::filters::test
