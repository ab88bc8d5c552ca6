// The browser's thumbnail grid: decoding at cell size, the files that must
// give a placeholder (and never hang a worker), the cache, stale listings,
// visible cells first, and the selection order.

#include "app/controls/ThumbnailGrid.h"
#include "app/controls/ThumbnailLoader.h"

#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include <sys/stat.h>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::ThumbnailGrid;
using app::ThumbnailLoader;
using app::ThumbnailModel;

class ThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQApplication(); }
    TempDir dir;
    const QSize cell{100, 70};
};

TEST_F(ThumbnailTest, PicturesAreFittedIntoTheCell)
{
    struct Case {
        const char* name;
        std::string bytes;
        QSize expected;
    };
    const Case cases[] = {
        {"wide.jpg", encodePicture(1920, 1080, "JPG"), {100, 56}},
        {"tall.jpg", encodePicture(300, 600, "JPG"), {35, 70}},
        {"small.jpg", encodePicture(40, 30, "JPG"), {40, 30}},
        {"rgb24.bmp", encodePicture(320, 240, "BMP", QImage::Format_RGB888), {93, 70}},
        {"argb32.bmp", encodePicture(320, 240, "BMP", QImage::Format_ARGB32), {93, 70}},
    };
    for (const Case& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        std::string why;
        const QImage picture = ThumbnailLoader::Decode((dir / c.name).string(), cell, &why);
        ASSERT_FALSE(picture.isNull()) << c.name << ": " << why;
        EXPECT_NEAR(picture.width(), c.expected.width(), 1) << c.name;
        EXPECT_NEAR(picture.height(), c.expected.height(), 1) << c.name;
        const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        EXPECT_NEAR(middle.blue(), 200, 12) << c.name;
    }
}

TEST_F(ThumbnailTest, BadFilesGiveNoPictureAndNeverBlock)
{
    const std::string jpeg = encodePicture(320, 240, "JPG");
    writeBytes(dir / "empty.jpg", "");
    writeBytes(dir / "header-only.jpg", jpeg.substr(0, 20));
    writeBytes(dir / "fake.jpg", "this is a text file, not a picture\n");
    writeBytes(dir / "bomb.bmp", hugeBmpHeader(60000, 60000));
    writeBytes(dir / "bomb.jpg", jpegClaiming(60000, 60000));
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.jpg");
    for (const char* name :
         {"empty.jpg", "header-only.jpg", "fake.jpg", "bomb.bmp", "fifo.jpg", "folder.jpg", "missing.jpg"}) {
        std::string why;
        EXPECT_TRUE(ThumbnailLoader::Decode((dir / name).string(), cell, &why).isNull()) << name;
        EXPECT_FALSE(why.empty()) << name;
        // A JPEG bomb is refused by its header, before anything is decoded.
        if (std::string(name) == "bomb.jpg") {
            EXPECT_NE(why.find("60000x60000"), std::string::npos) << name << ": " << why;
        }
    }
    // A file cut short after its header still ends, with or without a picture.
    writeBytes(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    ThumbnailLoader::Decode((dir / "truncated.jpg").string(), cell);
}

// A loader that is never given a job (the hidden browser at start) runs no
// threads; the first job starts them all, and a later one no more.
TEST_F(ThumbnailTest, WorkersStartWithTheFirstJob)
{
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    // A first thread of the process may bring a helper of the runtime's
    // (ThreadSanitizer's): let it come before counting.
    std::thread([] {}).join();
    const auto before = threads();
    ThumbnailLoader loader(cell, 2, fs::path());
    EXPECT_EQ(loader.WorkerCount(), 2);
    EXPECT_EQ(threads(), before);
    const fs::path file = dir / "a.jpg";
    writeJpeg(file);
    loader.Enqueue(loader.Generation(), 1, file.string());
    EXPECT_EQ(threads(), before + 2);
    loader.Enqueue(loader.Generation(), 2, file.string());
    EXPECT_EQ(threads(), before + 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&, taken = std::size_t{0}]() mutable {
            taken += loader.TakeResults().size();
            return taken == 2;
        },
        10000));
}

TEST_F(ThumbnailTest, CacheIsKeyedBySizeAndTime)
{
    ThumbnailLoader loader(cell, 1);
    const fs::path file = dir / "a.jpg";
    writeJpeg(file);
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    QImage picture;
    // Not a regular file: final at once, no job.
    EXPECT_TRUE(loader.Lookup((dir / "fifo.jpg").string(), picture));
    EXPECT_TRUE(picture.isNull());
    EXPECT_FALSE(loader.Lookup(file.string(), picture));

    std::vector<ThumbnailLoader::Result> results;
    loader.Enqueue(loader.Generation(), 1, file.string());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto& r : loader.TakeResults())
                results.push_back(r);
            return results.size() == 1;
        },
        10000));
    EXPECT_EQ(results[0].id, 1u);
    EXPECT_FALSE(results[0].picture.isNull());
    EXPECT_TRUE(loader.Lookup(file.string(), picture));
    EXPECT_EQ(picture.size(), results[0].picture.size());

    // The same path with other content is decoded again.
    writeJpeg(file, 60, 60);
    EXPECT_FALSE(loader.Lookup(file.string(), picture));
}

TEST_F(ThumbnailTest, VisibleEntriesGoFirstAndOldListingsAreDropped)
{
    ThumbnailLoader loader(cell, -1); // no workers: the queue stays as it is
    const auto generation = loader.NewGeneration();
    for (std::uint64_t id = 1; id <= 6; ++id)
        loader.Enqueue(generation, id, "/nowhere/" + std::to_string(id) + ".jpg");
    loader.Prioritize({5, 3});
    EXPECT_EQ(loader.QueuedIds(), (std::vector<std::uint64_t>{5, 3, 1, 2, 4, 6}));
    const auto next = loader.NewGeneration();
    EXPECT_EQ(loader.Pending(), 0u);
    loader.Enqueue(generation, 9, "/nowhere/9.jpg"); // a job of the old listing
    EXPECT_EQ(loader.Pending(), 0u);
    loader.Enqueue(next, 10, "/nowhere/10.jpg");
    EXPECT_EQ(loader.QueuedIds(), (std::vector<std::uint64_t>{10}));
}

TEST_F(ThumbnailTest, GridShowsEveryEntryWithPictureOrPlaceholder)
{
    writeJpeg(dir / "good.jpg");
    writeBytes(dir / "fake.jpg", "not a picture");
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ThumbnailGrid grid(nullptr, 2);
    grid.SetCellSize(cell);
    grid.resize(400, 300);
    grid.show();
    ThumbnailModel& model = grid.Model();
    // A listing that is replaced at once: its results must not land in the new one.
    for (int i = 0; i < 50; ++i)
        model.Append((dir / "good.jpg").string(), "old");
    model.Clear();
    model.AppendMany({{(dir / "good.jpg").string(), "good.jpg"},
                      {(dir / "fake.jpg").string(), "fake.jpg"},
                      {(dir / "fifo.jpg").string(), "fifo.jpg"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingCount() == 0; }, 10000));
    QTest::qWait(50);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.At(0)->state, ThumbnailModel::State::Ready);
    EXPECT_EQ(model.At(1)->state, ThumbnailModel::State::Placeholder);
    EXPECT_EQ(model.At(2)->state, ThumbnailModel::State::Placeholder);

    // A second listing of the same files needs no decoding.
    model.Clear();
    model.Append((dir / "good.jpg").string(), "good.jpg");
    EXPECT_EQ(model.PendingCount(), 0);
    EXPECT_EQ(model.At(0)->state, ThumbnailModel::State::Ready);
}

TEST_F(ThumbnailTest, SelectionKeepsItsOrderAndIsFramedInRed)
{
    ThumbnailGrid grid(nullptr, 1);
    grid.SetCellSize(cell);
    grid.resize(400, 300);
    for (int i = 0; i < 4; ++i)
        grid.Model().Append((dir / ("missing" + std::to_string(i) + ".jpg")).string(),
                            "e" + std::to_string(i));
    grid.show();
    auto* selection = grid.selectionModel();
    for (int row : {2, 0, 3})
        selection->select(grid.Model().index(row), QItemSelectionModel::Select);
    EXPECT_EQ(grid.SelectedRowsInOrder(), (std::vector<int>{2, 0, 3}));
    selection->select(grid.Model().index(0), QItemSelectionModel::Deselect);
    selection->select(grid.Model().index(0), QItemSelectionModel::Select);
    EXPECT_EQ(grid.SelectedRowsInOrder(), (std::vector<int>{2, 3, 0}));
    grid.Model().Remove(2);
    EXPECT_EQ(grid.SelectedRowsInOrder(), (std::vector<int>{2, 0}));
    grid.SelectOnly(1);
    EXPECT_EQ(grid.SelectedRowsInOrder(), (std::vector<int>{1}));

    const QImage shot = grid.viewport()->grab().toImage();
    const QRect cellRect = grid.visualRect(grid.Model().index(1));
    int red = 0;
    for (int y = cellRect.top(); y <= cellRect.bottom(); ++y)
        for (int x = cellRect.left(); x <= cellRect.right(); ++x)
            if (shot.pixelColor(x, y) == QColor(255, 0, 0))
                ++red;
    EXPECT_GT(red, 2 * 3 * (cell.width() + cell.height()) / 2);
}

} // namespace
} // namespace quorvid::test
