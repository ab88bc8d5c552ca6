#pragma once
// The file browser's thumbnail grid: a list view in icon mode with uniform
// cells, a model of the entries and a delegate that paints them.
//
// An entry holds its image file (where its thumbnail comes from), its caption
// (the media file's name) and its thumbnail. Both names are raw bytes, shown
// as lossy text. Thumbnails come from the ThumbnailLoader's workers, visible
// cells first; until then a cell shows an empty frame, and a file that gives
// no picture shows a placeholder.
//
// The grid keeps the order in which entries were selected, which playing a
// selection needs and Qt's selection lists do not keep.

#include "app/controls/ThumbnailLoader.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvid::app {

class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class State { Pending, Ready, Placeholder };
    struct Entry {
        std::uint64_t id = 0;
        std::string imageFile;
        std::string caption;
        QImage picture;
        State state = State::Pending;
    };
    enum Roles { StateRole = Qt::UserRole + 1, IdRole };

    explicit ThumbnailModel(QSize cell, int workers = 0, QObject* parent = nullptr);
    ~ThumbnailModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Appends one entry and asks for its thumbnail; returns its row.
    int Append(const std::string& imageFile, const std::string& caption);
    // Appends many at once (one model reset's worth of signals).
    void AppendMany(std::vector<std::pair<std::string, std::string>> entries);
    // Empties the grid and drops every thumbnail job still queued.
    void Clear();
    void Remove(int row);
    // A new image file (the thumbnail follows, e.g. after a rename).
    void SetImageFile(int row, const std::string& imageFile);
    void SetCaption(int row, const std::string& caption);

    const Entry* At(int row) const;
    int RowOfId(std::uint64_t id) const;
    // Visible rows first: their jobs move to the front of the queue.
    void PrioritizeRows(int first, int last);
    void SetCell(QSize cell);
    QSize Cell() const { return cell_; }
    ThumbnailLoader& Loader() { return *loader_; }
    // Entries whose thumbnail is still to come (tests, the benchmark).
    int PendingCount() const { return pending_; }

    // Takes the workers' results now (the poll timer does it on its own).
    void TakeResults();

signals:
    // Every thumbnail of the listing has arrived.
    void allLoaded();

private:
    void onLoaded(std::uint64_t generation, std::uint64_t id, const QImage& picture);
    void updatePolling();
    void request(Entry& entry);
    void reindex();
    void setState(Entry& entry, const QImage& picture);

    QSize cell_;
    std::unique_ptr<ThumbnailLoader> loader_;
    QTimer* poll_ = nullptr;
    std::vector<Entry> entries_;
    std::unordered_map<std::uint64_t, int> rows_;
    std::uint64_t nextId_ = 1;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
};

class ThumbnailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void SetCell(QSize cell) { cell_ = cell; }
    static constexpr int kCaptionHeight = 18;
    static constexpr int kMargin = 4;

private:
    QSize cell_{100, 70};
};

class ThumbnailGrid : public QListView {
    Q_OBJECT
public:
    explicit ThumbnailGrid(QWidget* parent = nullptr, int workers = 0);
    ~ThumbnailGrid() override;

    ThumbnailModel& Model() { return *model_; }
    const ThumbnailModel& Model() const { return *model_; }
    // Thumbnail cells of this size (the caption goes below).
    void SetCellSize(QSize cell);

    // Selected rows in the order they were selected.
    std::vector<int> SelectedRowsInOrder() const;
    int SelectedCount() const;
    bool IsRowSelected(int row) const;
    // Makes row the only selected entry and the current one.
    void SelectOnly(int row);
    // The focused entry, -1 for none.
    int FocusedRow() const;
    // The row under a point of the viewport, -1 for none.
    int RowAt(const QPoint& viewportPos) const;

signals:
    // Left button released over the grid (an entry or empty space).
    void gridClicked();
    // Right button released: the row under the pointer (-1: none).
    void rightReleased(int row, QPoint globalPos);
    // Enter or Return.
    void enterPressed();
    // Double click on an entry.
    void entryDoubleClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void trackSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void prioritizeVisible();

    ThumbnailModel* model_ = nullptr;
    ThumbnailDelegate* delegate_ = nullptr;
    std::vector<std::uint64_t> selectionOrder_; // entry ids
    bool prioritizeQueued_ = false;
};

} // namespace quorvid::app
