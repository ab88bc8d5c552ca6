/*
 * Checks that concurrent senders sharing one SendmailTransport each deliver exactly their own
 * message. A fake sendmail script is put alone on PATH, and it stores each message it reads in a
 * fresh file under out. Six threads each call sendSimpleMail with their own subject and picture,
 * and every thread must return simpleMailSent. Each stored mail is then matched to its sender by
 * the last digit of its subject, and must name that sender's picture as its attachment.
 */
#include "platform/mail/SimpleMail.h"

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sys/stat.h>

using namespace quorvid::platform;
using namespace quorvid::test;

namespace {

TEST(SendmailThreads, ConcurrentSendersEachDeliverTheirOwnMessage)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    // The script copies its standard input to a new file that mktemp creates under out, so two
    // deliveries running at the same time never write into the same file.
    const auto script = dir.write("bin/sendmail", "#!/bin/sh\n/bin/cat > \"$(/usr/bin/mktemp -p '" +
                                                      (dir / "out").string() + "' mail.XXXXXX)\"\n");
    ::chmod(script.c_str(), 0755);
    // PATH holds only the fake's directory, and the transport below is given no directories of its
    // own, so the fake sendmail is the one that runs.
    ScopedEnv path("PATH", (dir / "bin").string());

    constexpr int kSenders = 6;
    // Each picture differs in size (3000 + i bytes) and in its fill letter; pic2.jpg, for example,
    // is 3002 bytes of 'C'.
    std::vector<std::filesystem::path> pictures;
    for (int i = 0; i < kSenders; ++i)
        pictures.push_back(
            dir.write("pic" + std::to_string(i) + ".jpg", std::string(3000 + i, char('A' + i))));

    const SendmailTransport transport(std::vector<std::filesystem::path>{}); // only the fake on PATH
    // -1 marks a slot that no thread has written.
    std::vector<std::int32_t> results(kSenders, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        // i is captured by value, and each thread writes only results[i], so the threads need no
        // lock.
        senders.emplace_back([&, i] {
            results[i] = sendSimpleMail({"to=owner@example.org", "subject=Alarm " + std::to_string(i)},
                                        {pictures[i]}, transport);
        });
    }
    for (auto& t : senders)
        t.join();

    for (int i = 0; i < kSenders; ++i)
        EXPECT_EQ(results[i], simpleMailSent) << i;
    std::set<std::string> subjects;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        const std::string mail = readFile(entry.path());
        const auto at = mail.find("Subject: ");
        ASSERT_NE(at, std::string::npos);
        const std::string subject = mail.substr(at, mail.find('\n', at) - at);
        // The last character of the subject is the sender's digit, which works because kSenders
        // stays below 10.
        const int index = subject.back() - '0';
        ASSERT_TRUE(index >= 0 && index < kSenders) << subject;
        EXPECT_NE(mail.find("filename=\"pic" + std::to_string(index) + ".jpg\""), std::string::npos)
            << subject;
        subjects.insert(subject);
    }
    // Every file held a valid index, so six distinct subjects mean each sender's message arrived
    // at least once.
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kSenders));
}

} // namespace
