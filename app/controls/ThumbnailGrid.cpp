/*
 * Provides a thumbnail grid in three parts: ThumbnailModel keeps the rows (file, caption, picture,
 * state) and gets their pictures from a ThumbnailLoader, ThumbnailDelegate paints each row as a
 * framed cell with a caption, and ThumbnailGrid is the icon-mode list view that owns both. A row
 * is Pending from request until Lookup answers or a result of the current generation arrives, and
 * then it is Ready or Placeholder. pending_ counts Pending rows and drives a 10 ms timer that
 * pulls loader results on the model's thread; allLoaded is sent when it reaches zero. Clear and
 * SetCell start a new generation, so results that arrive late are dropped. The grid records
 * selection order by row id, and hints the loader about the visible rows after inserts, scrolls
 * and resizes.
 */
#include "app/controls/ThumbnailGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace quorvid::app {

// ---- model -----------------------------------------------------------------------

ThumbnailModel::ThumbnailModel(QSize cell, int workers, QObject* parent)
    : QAbstractListModel(parent), cell_(cell), loader_(std::make_unique<ThumbnailLoader>(cell, workers))
{
    // The workers never call into this thread: their results are taken here,
    // while any are outstanding.
    poll_ = new QTimer(this);
    // The timer is not started here; updatePolling runs it only while rows are pending.
    poll_->setInterval(10);
    connect(poll_, &QTimer::timeout, this, &ThumbnailModel::TakeResults);
    // Every request is tagged with generation_, and onLoaded ignores results that carry another
    // generation.
    generation_ = loader_->NewGeneration();
}

void ThumbnailModel::TakeResults()
{
    // onLoaded filters out stale results; the timer then stops once nothing is pending.
    for (const ThumbnailLoader::Result& result : loader_->TakeResults())
        onLoaded(result.generation, result.id, result.picture);
    updatePolling();
}

void ThumbnailModel::updatePolling()
{
    // Example: when Append's only row is answered by Lookup, pending_ is back to 0 before this
    // runs, so the timer never starts.
    if (pending_ > 0 && !poll_->isActive())
        poll_->start();
    else if (pending_ == 0 && poll_->isActive())
        poll_->stop();
}

ThumbnailModel::~ThumbnailModel()
{
    // The workers are joined before the entries they report on go away.
    loader_.reset();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const
{
    const Entry* entry = At(index.row());
    if (!entry || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Captions are held as UTF-8 bytes and converted on each query.
        return QString::fromUtf8(entry->caption.data(), static_cast<qsizetype>(entry->caption.size()));
    case Qt::DecorationRole:
        return entry->picture;
    case StateRole:
        return static_cast<int>(entry->state);
    case IdRole:
        return static_cast<qulonglong>(entry->id);
    default:
        return {};
    }
}

void ThumbnailModel::setState(Entry& entry, const QImage& picture)
{
    // Only a move out of Pending lowers the count, so a second call for the same row leaves
    // pending_ alone.
    if (entry.state == State::Pending)
        --pending_;
    entry.picture = picture;
    // A null picture, meaning no thumbnail could be had, gives a Placeholder row that still paints
    // and can be selected.
    entry.state = picture.isNull() ? State::Placeholder : State::Ready;
}

void ThumbnailModel::request(Entry& entry)
{
    // The count rises only when a row enters Pending, so re-requesting a pending row counts it
    // once.
    if (entry.state != State::Pending)
        ++pending_;
    entry.state = State::Pending;
    entry.picture = QImage();
    QImage picture;
    // When Lookup answers at once, the row settles here and nothing is queued.
    if (loader_->Lookup(entry.imageFile, picture))
        setState(entry, picture);
    else
        loader_->Enqueue(generation_, entry.id, entry.imageFile);
}

int ThumbnailModel::Append(const std::string& imageFile, const std::string& caption)
{
    const int row = static_cast<int>(entries_.size());
    // The row is inserted and requested between begin and end, so views first see it with its
    // state already set.
    beginInsertRows({}, row, row);
    Entry entry;
    entry.id = nextId_++;
    entry.imageFile = imageFile;
    entry.caption = caption;
    ++pending_;
    entries_.push_back(std::move(entry));
    // rows_ maps id to row, because results carry ids and rows shift when earlier rows are
    // removed.
    rows_[entries_.back().id] = row;
    request(entries_.back());
    endInsertRows();
    updatePolling();
    // allLoaded can come from Append itself when every picture came from Lookup.
    if (pending_ == 0)
        emit allLoaded();
    return row;
}

void ThumbnailModel::AppendMany(std::vector<std::pair<std::string, std::string>> list)
{
    if (list.empty())
        return;
    const int first = static_cast<int>(entries_.size());
    // One insert notification covers the whole list, instead of one per row.
    beginInsertRows({}, first, first + static_cast<int>(list.size()) - 1);
    for (auto& [imageFile, caption] : list) {
        Entry entry;
        entry.id = nextId_++;
        entry.imageFile = std::move(imageFile);
        entry.caption = std::move(caption);
        ++pending_;
        entries_.push_back(std::move(entry));
        rows_[entries_.back().id] = static_cast<int>(entries_.size()) - 1;
        request(entries_.back());
    }
    endInsertRows();
    updatePolling();
    if (pending_ == 0)
        emit allLoaded();
}

void ThumbnailModel::Clear()
{
    // The generation changes before the rows go, so results already in flight for them are
    // ignored.
    generation_ = loader_->NewGeneration();
    beginResetModel();
    entries_.clear();
    rows_.clear();
    pending_ = 0;
    endResetModel();
    updatePolling();
}

void ThumbnailModel::Remove(int row)
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    beginRemoveRows({}, row, row);
    if (entries_[static_cast<std::size_t>(row)].state == State::Pending)
        --pending_;
    // Erasing shifts every later row up by one, so reindex rebuilds the whole id map, one pass per
    // removal.
    entries_.erase(entries_.begin() + row);
    reindex();
    endRemoveRows();
    updatePolling();
}

void ThumbnailModel::reindex()
{
    rows_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        rows_[entries_[i].id] = static_cast<int>(i);
}

void ThumbnailModel::SetImageFile(int row, const std::string& imageFile)
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    Entry& entry = entries_[static_cast<std::size_t>(row)];
    entry.imageFile = imageFile;
    request(entry);
    updatePolling();
    // Views repaint the row, which request has reset to Pending with no picture.
    emit dataChanged(index(row), index(row));
}

void ThumbnailModel::SetCaption(int row, const std::string& caption)
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    entries_[static_cast<std::size_t>(row)].caption = caption;
    emit dataChanged(index(row), index(row));
}

const ThumbnailModel::Entry* ThumbnailModel::At(int row) const
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return nullptr;
    return &entries_[static_cast<std::size_t>(row)];
}

int ThumbnailModel::RowOfId(std::uint64_t id) const
{
    const auto found = rows_.find(id);
    return found == rows_.end() ? -1 : found->second;
}

void ThumbnailModel::PrioritizeRows(int first, int last)
{
    std::vector<std::uint64_t> ids;
    first = std::max(first, 0);
    // Example: first -3, last 50 with 20 rows gives rows 0..19; an empty model gives no ids.
    last = std::min(last, static_cast<int>(entries_.size()) - 1);
    for (int row = first; row <= last; ++row)
        if (entries_[static_cast<std::size_t>(row)].state == State::Pending)
            ids.push_back(entries_[static_cast<std::size_t>(row)].id);
    loader_->Prioritize(ids);
}

void ThumbnailModel::SetCell(QSize cell)
{
    if (cell == cell_)
        return;
    cell_ = cell;
    loader_->SetCell(cell);
    // The new generation drops pictures made for the old size, and every row is requested again at
    // the new one.
    generation_ = loader_->NewGeneration();
    for (Entry& entry : entries_)
        request(entry);
    updatePolling();
    if (!entries_.empty())
        emit dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1));
}

void ThumbnailModel::onLoaded(std::uint64_t generation, std::uint64_t id, const QImage& picture)
{
    // A result is ignored when its generation is old, its row is gone, or the row is no longer
    // pending.
    if (generation != generation_)
        return;
    const int row = RowOfId(id);
    if (row < 0)
        return;
    Entry& entry = entries_[static_cast<std::size_t>(row)];
    if (entry.state != State::Pending)
        return;
    setState(entry, picture);
    emit dataChanged(index(row), index(row));
    if (pending_ == 0)
        emit allLoaded();
}

// ---- delegate ----------------------------------------------------------------------

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The item's size is the cell, a margin on each side and one caption line below.
    return {cell_.width() + 2 * kMargin, cell_.height() + kCaptionHeight + 2 * kMargin};
}

void ThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    painter->save();
    const QRect cellRect(option.rect.left() + kMargin, option.rect.top() + kMargin, cell_.width(),
                         cell_.height());
    // The state travels through the model as an int under StateRole.
    const auto state = static_cast<ThumbnailModel::State>(index.data(ThumbnailModel::StateRole).toInt());
    const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
    if (state == ThumbnailModel::State::Ready && !picture.isNull()) {
        // Example: a 200x100 picture in a 96x96 cell is drawn at 96x48, offset 24 pixels down to
        // centre it.
        const QSize size = picture.size().scaled(cell_, Qt::KeepAspectRatio);
        const QRect target(cellRect.left() + (cell_.width() - size.width()) / 2,
                           cellRect.top() + (cell_.height() - size.height()) / 2, size.width(),
                           size.height());
        painter->drawImage(target, picture);
    } else if (state == ThumbnailModel::State::Placeholder) {
        // No picture: a grey card with a cross, so the entry is still there to act on.
        painter->fillRect(cellRect, QColor(160, 160, 160));
        painter->setPen(QPen(QColor(96, 96, 96), 2));
        const QRect mark =
            cellRect.adjusted(cell_.width() / 3, cell_.height() / 4, -cell_.width() / 3, -cell_.height() / 4);
        painter->drawLine(mark.topLeft(), mark.bottomRight());
        painter->drawLine(mark.topRight(), mark.bottomLeft());
    } else {
        // Pending rows get a plain light card until their picture arrives.
        painter->fillRect(cellRect, QColor(230, 233, 236));
    }
    painter->setPen(QPen(Qt::black, 1));
    painter->drawRect(cellRect.adjusted(0, 0, -1, -1));
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor(255, 0, 0), 3));
        // The selection frame is 3 pixels wide and sits one pixel out from the cell's black
        // border.
        painter->drawRect(cellRect.adjusted(-1, -1, 0, 0));
    }
    const QRect captionRect(option.rect.left(), cellRect.bottom() + 2, option.rect.width(), kCaptionHeight);
    // Middle elision keeps both the start and the end of a long caption visible.
    const QString caption = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                          Qt::ElideMiddle, captionRect.width());
    painter->setPen(Qt::black);
    painter->drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop, caption);
    painter->restore();
}

// ---- grid ----------------------------------------------------------------------------

ThumbnailGrid::ThumbnailGrid(QWidget* parent, int workers) : QListView(parent)
{
    // The 96x96 cell passed here matches SetCellSize below, so the model's SetCell returns early
    // and requests nothing twice.
    model_ = new ThumbnailModel(QSize(96, 96), workers, this);
    delegate_ = new ThumbnailDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setStyleSheet("QListView { background: rgb(206, 213, 219); }");
    SetCellSize(QSize(96, 96));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ThumbnailGrid::trackSelection);
    // A reset (Clear) drops every id, so the recorded order goes with it.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { selectionOrder_.clear(); });
    // Inserts, scrolling and resizes all go through prioritizeVisible, which merges them into one
    // pass per event loop turn.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &ThumbnailGrid::prioritizeVisible);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailGrid::prioritizeVisible);
}

ThumbnailGrid::~ThumbnailGrid() = default;

void ThumbnailGrid::SetCellSize(QSize cell)
{
    delegate_->SetCell(cell);
    model_->SetCell(cell);
    setIconSize(cell);
    // The view's grid is the delegate's size hint plus 4 pixels of spacing in each direction.
    setGridSize(
        QSize(cell.width() + 2 * ThumbnailDelegate::kMargin + 4,
              cell.height() + ThumbnailDelegate::kCaptionHeight + 2 * ThumbnailDelegate::kMargin + 4));
    doItemsLayout();
}

void ThumbnailGrid::trackSelection(const QItemSelection& selected, const QItemSelection& deselected)
{
    for (const QModelIndex& index : deselected.indexes()) {
        const auto id = index.data(ThumbnailModel::IdRole).toULongLong();
        selectionOrder_.erase(std::remove(selectionOrder_.begin(), selectionOrder_.end(), id),
                              selectionOrder_.end());
    }
    QModelIndexList added = selected.indexes();
    // Rows added in one change are recorded in ascending row order after the rows selected
    // earlier. Example: ctrl-click row 7, then row 3, gives the order 7, 3.
    std::sort(added.begin(), added.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : added) {
        const auto id = index.data(ThumbnailModel::IdRole).toULongLong();
        if (std::find(selectionOrder_.begin(), selectionOrder_.end(), id) == selectionOrder_.end())
            selectionOrder_.push_back(id);
    }
}

std::vector<int> ThumbnailGrid::SelectedRowsInOrder() const
{
    std::vector<int> rows;
    for (std::uint64_t id : selectionOrder_) {
        const int row = model_->RowOfId(id);
        // Ids whose rows are gone or no longer selected are skipped.
        if (row >= 0 && selectionModel()->isRowSelected(row, {}))
            rows.push_back(row);
    }
    // Rows selected in ways the order missed (none expected) come last.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (std::find(rows.begin(), rows.end(), index.row()) == rows.end())
            rows.push_back(index.row());
    return rows;
}

int ThumbnailGrid::SelectedCount() const
{
    return static_cast<int>(selectionModel()->selectedRows().size());
}

bool ThumbnailGrid::IsRowSelected(int row) const
{
    return row >= 0 && selectionModel()->isRowSelected(row, {});
}

void ThumbnailGrid::SelectOnly(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    // ClearAndSelect also makes the row current, so keyboard navigation continues from it.
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

int ThumbnailGrid::FocusedRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

int ThumbnailGrid::RowAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

void ThumbnailGrid::mousePressEvent(QMouseEvent* event)
{
    // The right button's selection rules are the browser's, applied on release.
    if (event->button() == Qt::RightButton) {
        // The base class does not get the press, so the selection stays as it is; focus is taken
        // here instead.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ThumbnailGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        // The row is -1 when the release is over empty space.
        emit rightReleased(RowAt(event->position().toPoint()), event->globalPosition().toPoint());
        return;
    }
    QListView::mouseReleaseEvent(event);
    // gridClicked is sent after the base class has applied the click to the selection.
    if (event->button() == Qt::LeftButton)
        emit gridClicked();
}

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        const int row = RowAt(event->position().toPoint());
        if (row >= 0)
            emit entryDoubleClicked(row);
    }
}

void ThumbnailGrid::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter go to the owner as enterPressed, and the base class never sees them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit enterPressed();
        return;
    }
    QListView::keyPressEvent(event);
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    prioritizeVisible();
}

void ThumbnailGrid::prioritizeVisible()
{
    // Once per turn of the event loop: a listing inserts many rows at once.
    if (prioritizeQueued_)
        return;
    prioritizeQueued_ = true;
    // A zero-delay single shot runs after the events already queued, so a burst of inserts leads
    // to one pass.
    QTimer::singleShot(0, this, [this] {
        prioritizeQueued_ = false;
        if (model_->PendingCount() == 0)
            return;
        const QSize grid = gridSize();
        const QRect view = viewport()->rect();
        // The row under the centre of the first grid cell is the topmost visible one; empty space
        // gives -1, which becomes 0.
        const int first = std::max(0, RowAt(QPoint(grid.width() / 2, grid.height() / 2)));
        const int columns = std::max(1, view.width() / std::max(1, grid.width()));
        // Two extra lines cover partly shown rows. Example: a 500x400 viewport with a 110x140 grid
        // gives 4 columns and 2 + 2 = 4 lines, so rows first..first+16 are prioritized.
        const int lines = view.height() / std::max(1, grid.height()) + 2;
        model_->PrioritizeRows(first, first + columns * lines);
    });
}

} // namespace quorvid::app
