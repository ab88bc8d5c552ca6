// The work queues, the worker flags, the account snapshots and the language
// table under real threads (this executable also runs under ThreadSanitizer).

#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvid::settings;

// 4 producers × 400 entries each gives 1600 distinct entries in all.
constexpr int kProducers = 4;
constexpr int kPerProducer = 400;

// Names are unique per producer and index; for example producer 2, entry 15 gives "p2-15".
std::string entryName(int producer, int i)
{
    return "p" + std::to_string(producer) + "-" + std::to_string(i);
}

// The total must be 1600 and each expected name must appear exactly once, which together rule out
// both lost and extra entries.
void expectEachExactlyOnce(const std::vector<std::string>& got)
{
    std::map<std::string, int> seen;
    for (const std::string& e : got)
        ++seen[e];
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    for (int p = 0; p < kProducers; ++p)
        for (int i = 0; i < kPerProducer; ++i)
            EXPECT_EQ(seen[entryName(p, i)], 1) << entryName(p, i);
}

// The dispatcher (and, in tests, several of them) appends while one worker
// takes batches off the front.
TEST(QueueThreads, SeveralProducersOneConsumerLoseAndDoubleNothing)
{
    WorkQueue queue;
    queue.create();
    std::atomic<int> producersLeft{kProducers};
    // Producers and consumer wait on one latch so that all of them start at once and their calls
    // overlap as much as possible.
    std::latch start(kProducers + 1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerProducer; ++i)
                EXPECT_TRUE(queue.append(entryName(p, i)));
            // Decremented only after this producer's last append has returned.
            producersLeft.fetch_sub(1);
        });
    std::vector<std::string> consumed;
    std::thread consumer([&] {
        start.arrive_and_wait();
        for (;;) {
            // If the count is zero before the take, every append is already in, so an empty batch
            // means the queue is drained; reading the count after the take could miss entries
            // added in between.
            const bool last = producersLeft.load() == 0; // read before taking: nothing can follow
            std::vector<std::string> batch = queue.takeFirst(7);
            consumed.insert(consumed.end(), batch.begin(), batch.end());
            if (batch.empty() && last)
                break;
            // An empty batch while producers still run just yields and tries again.
            if (batch.empty())
                std::this_thread::yield();
        }
    });
    for (auto& t : producers)
        t.join();
    consumer.join();
    expectEachExactlyOnce(consumed);
    // Everything consumed, so the queue is left empty.
    EXPECT_TRUE(queue.empty());
}

// The mail worker's pattern: look at the first n, send them, then remove
// exactly those, while new pictures keep arriving behind them.
TEST(QueueThreads, PeekThenRemoveWhileAppendingLosesNothing)
{
    WorkQueue queue;
    queue.create();
    std::atomic<int> producersLeft{kProducers};
    // There is no start latch here, so producers may finish before the worker begins; the loop
    // still drains whatever is left.
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.append(entryName(p, i));
            producersLeft.fetch_sub(1);
        });
    std::vector<std::string> sent;
    std::thread worker([&] {
        for (;;) {
            const bool last = producersLeft.load() == 0;
            // Peeks at up to 5 entries and removes exactly those afterwards; new appends land only
            // at the back, so the peeked entries stay in the queue until removed.
            std::vector<std::string> batch = queue.first(5);
            if (batch.empty()) {
                if (last)
                    break;
                std::this_thread::yield();
                continue;
            }
            sent.insert(sent.end(), batch.begin(), batch.end());
            // Each peeked entry must still be there, since only this worker removes entries.
            EXPECT_EQ(queue.removeEach(batch), batch.size());
        }
    });
    for (auto& t : producers)
        t.join();
    worker.join();
    expectEachExactlyOnce(sent);
}

// Two mail workers started at the same moment: exactly one sends, and every
// queued picture is sent once over all rounds.
TEST(FlagThreads, TwoRacingMailWorkersExactlyOneProceeds)
{
    TGlobalVars vars;
    // The queues must exist for append to work, and FinishMail sets MailReady as the starting
    // state.
    vars.CreateQueues();
    vars.FinishMail();
    constexpr int kRounds = 300;
    std::map<std::string, int> sentCount;
    for (int round = 0; round < kRounds; ++round) {
        vars.MailPictureQueue.append("picture-" + std::to_string(round));
        std::atomic<int> proceeded{0};
        std::atomic<int> attempts{0};
        std::latch start(2);
        // Each slot is written only by its own worker and read after both joins.
        std::vector<std::string> sent[2];
        auto worker = [&](int id) {
            start.arrive_and_wait();
            const bool mine = vars.TryBeginMail();
            attempts.fetch_add(1);
            if (!mine)
                return; // ends at once, queues untouched
            proceeded.fetch_add(1);
            // Stay "sending" until the other worker has made its attempt.
            while (attempts.load() < 2)
                std::this_thread::yield();
            sent[id] = vars.MailPictureQueue.takeFirst(100);
            vars.FinishMail();
        };
        std::thread a(worker, 0);
        std::thread b(worker, 1);
        a.join();
        b.join();
        ASSERT_EQ(proceeded.load(), 1) << "round " << round;
        // Exactly one list is non-empty: the winner took the round's single picture.
        ASSERT_TRUE(sent[0].empty() != sent[1].empty());
        for (const auto& list : sent)
            for (const std::string& p : list)
                ++sentCount[p];
        // The winner's FinishMail leaves the flag set again for the next round.
        ASSERT_TRUE(vars.MailReady.load());
    }
    // One entry per round, each counted once, means no picture was lost or sent twice.
    EXPECT_EQ(sentCount.size(), static_cast<std::size_t>(kRounds));
    for (const auto& [picture, count] : sentCount)
        EXPECT_EQ(count, 1) << picture;
}

TEST(FlagThreads, NeverTwoMailWorkersInsideAtOnce)
{
    TGlobalVars vars;
    vars.FinishMail();
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> entered{0};
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                if (!vars.TryBeginMail())
                    continue;
                // now is the number of workers inside after this one enters; the loop raises
                // maxInside to now, and compare_exchange_weak reloads seen on each failure.
                const int now = inside.fetch_add(1) + 1;
                int seen = maxInside.load();
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                entered.fetch_add(1);
                inside.fetch_sub(1);
                vars.FinishMail();
            }
        });
    for (auto& t : threads)
        t.join();
    // A maximum of 1 means no two threads were ever between TryBeginMail and FinishMail at the
    // same time.
    EXPECT_EQ(maxInside.load(), 1);
    // Checks that some thread did get in, so the maximum above means something.
    EXPECT_GT(entered.load(), 0);
}

TEST(FlagThreads, RacingUploadTimersStartOneWorker)
{
    TGlobalVars vars;
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> started{0};
        std::latch start(2);
        auto tick = [&] {
            start.arrive_and_wait();
            if (vars.TryBeginUpload())
                started.fetch_add(1);
        };
        std::thread a(tick);
        std::thread b(tick);
        a.join();
        b.join();
        // Only one tick may start the worker, and the flag stays set until FinishUpload clears it
        // for the next round.
        ASSERT_EQ(started.load(), 1) << "round " << round;
        ASSERT_TRUE(vars.FTPBusy.load());
        vars.FinishUpload();
    }
}

// The settings window stores a new account while a worker takes its copy:
// the copy is always one whole record, never half of each.
TEST(SnapshotThreads, WorkersNeverSeeAHalfWrittenAccount)
{
    TGlobalVars vars;
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        for (int i = 0; i < 3000; ++i) {
            MailInfo mail;
            mail.SMTPHost = "host-" + std::to_string(i) + std::string(40, 'h');
            mail.UserName = "user-" + std::to_string(i);
            mail.SMTPPort = i;
            vars.SetMail(mail);
            FTPInfo ftp;
            ftp.HostAddress = "ftp-" + std::to_string(i);
            ftp.Port = i;
            vars.SetFTP(ftp);
        }
        stop = true;
    });
    std::thread worker([&] {
        while (!stop.load()) {
            const MailInfo mail = vars.MailSnapshot();
            // A fresh record has port 0 and an empty user, so that case is skipped; round 0 has
            // user "user-0" and is still checked.
            if (mail.SMTPPort != 0 || !mail.UserName.empty()) {
                // The user number and the port come from the same SetMail, so a mismatch means the
                // copy mixed two records.
                ASSERT_EQ(mail.UserName, "user-" + std::to_string(mail.SMTPPort));
            }
            const FTPInfo ftp = vars.FTPSnapshot();
            if (!ftp.HostAddress.empty()) {
                // The same pairing for FTP: the number in the host name must equal the port.
                ASSERT_EQ(ftp.HostAddress, "ftp-" + std::to_string(ftp.Port));
            }
        }
    });
    gui.join();
    worker.join();
}

// The GUI thread changes the language while workers read their failure texts
// from the table they took at their start.
TEST(LanguageThreads, WorkersKeepAConsistentTableWhileTheGuiReloads)
{
    // Starts from the built-in texts so that the else branch below can expect the built-in upload
    // text.
    restoreBuiltInLanguage();
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        for (int i = 0; i < 200; ++i) {
            // Copies the current table, changes two texts and installs the whole table, so readers
            // only ever hold the old table or the new one.
            auto table = std::make_shared<LanguageTable>(*currentLanguage());
            const std::string tag = std::to_string(i);
            table->setText(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL, "fail " + tag);
            table->setText(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL, "upload " + tag);
            installLanguage(std::move(table));
        }
        stop = true;
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            while (!stop.load()) {
                // The shared pointer keeps this table alive and unchanged while the GUI thread
                // installs newer ones.
                const auto mine = currentLanguage();
                const std::string mail = mine->text(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL);
                const std::string upload = mine->text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL);
                // rfind with position 0 is a prefix test, and substr(5) is the tag; for example
                // "fail 17" requires "upload 17".
                if (mail.rfind("fail ", 0) == 0) {
                    ASSERT_EQ(upload, "upload " + mail.substr(5));
                } else {
                    // A text without the prefix is still the built-in one, so the upload text must
                    // be built-in too.
                    ASSERT_EQ(upload, "Upload Fail !");
                }
                EXPECT_FALSE(FormatText(*mine, LangKey::IDS_MOTIONDETECTION_FreeSpace, {5}).empty());
            }
        });
    gui.join();
    for (auto& t : workers)
        t.join();
    // Restores the built-in texts so that later tests do not see the test's tagged ones.
    restoreBuiltInLanguage();
}

} // namespace
