#include "orvex/motion/MotionDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "orvex/motion/CompareRow.h"
#include "platform/log/Log.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog{"motion"};

using Lock = std::lock_guard<std::mutex>;

// The digit every cell gets when the grid changes size.
constexpr std::uint8_t kDefaultSensitivity = 5;

// Never exceeded by a byte difference: channels not compared, cells off.
constexpr std::uint8_t kNeverChanged = 255;

// Digits reach here as 0 to 9 from SetGrid and SetAllSensitivities; the default 5 gives 116.
std::uint8_t ThresholdOf(std::uint8_t Digit)
{
    // 256 - 28 x digit: 9 gives 4, 1 gives 228; digit 0 (256) is off.
    return Digit == 0 ? kNeverChanged : static_cast<std::uint8_t>(256 - 28 * Digit);
}

// Only 24- and 32-bit BGR frames are read; the 0 for any other format makes CompareLocked drop the
// reference until a readable frame arrives.
int BytesPerPixelOf(const platform::Frame& Frame)
{
    switch (Frame.format()) {
    case platform::PixelFormat::BGR24:
        return 3;
    case platform::PixelFormat::BGRA32:
        return 4;
    default:
        return 0;
    }
}

// Right bound (exclusive) of cell Index when Extent pixels are split into
// Cells cells: round((Index + 1) x Extent / Cells), halves to even, exactly.
std::int64_t CellBound(std::int64_t Index, std::int64_t Extent, std::int64_t Cells)
{
    // Example: 10 pixels in 4 cells gives 2.5, 5, 7.5 and 10, rounded to bounds 2, 5, 8 and 10, so
    // the cells hold 2, 3, 3 and 2 pixels.
    const std::int64_t Numerator = (Index + 1) * Extent;
    std::int64_t Quotient = Numerator / Cells;
    const std::int64_t Twice = 2 * (Numerator % Cells);
    // Twice the remainder against Cells compares the fraction with one half in integers; at
    // exactly one half only an odd quotient goes up.
    if (Twice > Cells || (Twice == Cells && (Quotient & 1) != 0))
        ++Quotient;
    return Quotient;
}

// The cell of each sampled position (0, Step, 2 x Step, ...) and the number
// of samples each cell gets. A pixel belongs to the cell whose true bounds
// hold it, so a step larger than a cell never lets the cells lag behind.
void MapSamplesToCells(int Extent, int Step, int Cells, std::vector<std::uint16_t>& CellOfSample,
                       std::vector<std::uint32_t>& SamplesPerCell)
{
    // Sampled positions are 0, Step, 2 × Step and so on below Extent: 10 pixels with step 3 give 4
    // samples, at 0, 3, 6 and 9.
    const int Samples = (Extent - 1) / Step + 1;
    CellOfSample.resize(static_cast<std::size_t>(Samples));
    SamplesPerCell.assign(static_cast<std::size_t>(Cells), 0);
    int Cell = 0;
    // The last cell's bound is unlimited, so every sample past the earlier bounds lands in it, and
    // a single cell takes them all.
    std::int64_t Bound = Cells > 1 ? CellBound(0, Extent, Cells) : std::numeric_limits<std::int64_t>::max();
    for (int I = 0; I < Samples; ++I) {
        const std::int64_t Position = std::int64_t{I} * Step;
        // One sample may pass several bounds: with 10 pixels, 4 cells and step 4, position 8
        // passes bounds 5 and 8 and goes to cell 3, leaving cell 2 without samples.
        while (Cell < Cells - 1 && Bound <= Position) {
            ++Cell;
            Bound =
                Cell < Cells - 1 ? CellBound(Cell, Extent, Cells) : std::numeric_limits<std::int64_t>::max();
        }
        CellOfSample[static_cast<std::size_t>(I)] = static_cast<std::uint16_t>(Cell);
        // A cell can end with zero samples; BuildThresholdsLocked skips such rows of cells and
        // CellResult then reports 0 tested.
        ++SamplesPerCell[static_cast<std::size_t>(Cell)];
    }
}

// x / 3 for x up to 765, as one multiply: (x * 21846) >> 16 is exact there.
inline std::uint8_t Third(std::uint32_t Sum)
{
    return static_cast<std::uint8_t>((Sum * 21846u) >> 16);
}

// The mean of the first three bytes, so the fourth byte of a 32-bit pixel plays no part: 10, 20
// and 31 sum to 61 and give 20.
inline std::uint8_t GreyOf(const std::uint8_t* Pixel)
{
    return Third(std::uint32_t{Pixel[0]} + Pixel[1] + Pixel[2]);
}

// SampleDistance is in bytes, the step times the bytes per pixel for sampled rows.
void GreyOfRow(const std::uint8_t* Row, std::uint8_t* Out, std::size_t Samples, std::size_t SampleDistance)
{
    for (std::size_t I = 0; I < Samples; ++I)
        Out[I] = GreyOf(Row + I * SampleDistance);
}

inline std::uint8_t MeanOf3(std::uint8_t Up, std::uint8_t Middle, std::uint8_t Down)
{
    return Third(std::uint32_t{Up} + Middle + Down);
}

// Sampled rows are visited in the frame's memory order, so that a frame that
// is not in the caches streams in as the prefetchers expect (a bottom-up
// frame read from the top runs backwards through memory).
int SampledRowInMemoryOrder(const platform::Frame& Frame, int Step, int SampledRows)
{
    // Step counts visits and the result is a sampled-row index: of 5 sampled rows in a bottom-up
    // frame, visit 0 is row 4.
    return Frame.bottomUp() ? SampledRows - 1 - Step : Step;
}

// round(10,000,000 / PerSecond), halves to even; a rate so low that the
// interval does not fit is as good as "once".
std::int64_t IntervalOf(double PerSecond)
{
    // 30 per second gives 333,333.33 and an interval of 333,333; 0.25 per second gives 40,000,000.
    const double Exact = 1e7 / PerSecond;
    constexpr double kLimit = 9.2233720368547758e18; // 2^63
    // Written as a negated comparison so that an infinite quotient from a tiny rate also takes the
    // limit.
    if (!(Exact < kLimit))
        return std::numeric_limits<std::int64_t>::max();
    double Whole = std::floor(Exact);
    const double Fraction = Exact - Whole;
    // 2.5 rounds to 2 and 3.5 to 4; Whole has no fraction, so fmod by 2 shows its parity.
    if (Fraction > 0.5 || (Fraction == 0.5 && std::fmod(Whole, 2.0) != 0.0))
        Whole += 1.0;
    // Rounding up just below 2^63 can reach 2^63, which no int64 holds, so the limit is checked
    // again.
    if (!(Whole < kLimit))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(Whole);
}

} // namespace

// Columns_ and Rows_ are read here, so they must be declared, and thus initialised, before
// Sensitivity_; every cell starts at the default digit.
TImplMotionDetector::TImplMotionDetector()
    : Sensitivity_(static_cast<std::size_t>(Columns_) * static_cast<std::size_t>(Rows_), kDefaultSensitivity)
{
}

// --- comparing ---------------------------------------------------------------

bool TImplMotionDetector::Compare(TMotionFrame Current, std::int64_t Time)
{
    // Compares without the rate limit, so every frame given here is compared.
    Lock Hold(Lock_);
    return CompareLocked(std::move(Current), Time);
}

TMotionOutcome TImplMotionDetector::DetectFrame(TMotionFrame Current, std::int64_t Time)
{
    Lock Hold(Lock_);
    // A limited frame is not compared: the reference, the counts, LastFrameTime_ and the last
    // ratio stay as they were.
    if (IsRateLimitedLocked(Time))
        return TMotionOutcome::Skipped;
    return CompareLocked(std::move(Current), Time) ? TMotionOutcome::Detected : TMotionOutcome::NotDetected;
}

bool TImplMotionDetector::IsRateLimited(std::int64_t Time) const
{
    Lock Hold(Lock_);
    return IsRateLimitedLocked(Time);
}

bool TImplMotionDetector::IsRateLimitedLocked(std::int64_t Time) const
{
    // A zero interval turns the limit off, and after a restart (-1) the first frame always passes.
    if (DetectionInterval_ <= 0 || LastFrameTime_ == -1)
        return false;
    // A time stamp before the last compared one is closer than any interval.
    if (Time < LastFrameTime_)
        return true;
    // Time is at least LastFrameTime_ here, so the unsigned difference is exact even where a
    // signed one would overflow: last 1,000,000 and time 1,300,000 give 300,000, which is below an
    // interval of 333,333.
    const std::uint64_t Distance =
        static_cast<std::uint64_t>(Time) - static_cast<std::uint64_t>(LastFrameTime_);
    return Distance < static_cast<std::uint64_t>(DetectionInterval_);
}

void TImplMotionDetector::Restart()
{
    Lock Hold(Lock_);
    // Acts at the next CompareLocked, which rebuilds the layout from that frame and keeps it as
    // the new reference.
    RestartPending_ = true;
    LastFrameTime_ = -1;
}

bool TImplMotionDetector::CompareLocked(TMotionFrame Current, std::int64_t Time)
{
    // Reset first so that every path returning false leaves a ratio of 0.
    MotionRatio_ = 0;
    // A disabled detector or an empty frame keeps its reference and counts; only the ratio is
    // cleared.
    if (!Enabled_ || Current == nullptr || Current->isNull())
        return false;
    const int BytesPerPixel = BytesPerPixelOf(*Current);
    // A new size or depth, or no reference yet, forces the rebuild below.
    if (!HaveReference_ || Current->width() != RefWidth_ || Current->height() != RefHeight_ ||
        BytesPerPixel != BytesPerPixel_)
        RestartPending_ = true;

    try {
        if (RestartPending_) {
            // The restart frame's time is not stored, so the rate limit lets the next frame
            // through.
            LastFrameTime_ = -1;
            ChangedTotal_ = 0;
            TestedTotal_ = 0;
            CellCountsValid_ = false;
            if (BytesPerPixel == 0) {
                // Nothing to compare with until a frame of a depth we read
                // arrives; that one becomes the reference.
                HaveReference_ = false;
                RefFrame_.reset();
                return false;
            }
            // RestartPending_ is cleared only once RestartLocked has returned, so a failure inside
            // it leaves the restart to the next frame.
            RestartLocked(std::move(Current), BytesPerPixel);
            RestartPending_ = false;
            return false;
        }

        // Set before the threshold and renewal paths below, so a frame that only renews the
        // reference still counts for the rate limit.
        LastFrameTime_ = Time;
        // Threshold rows depend on the sample width and on whether rows come straight from the
        // frame, so they are rebuilt when either differs from what they were built for, as well as
        // after a digit or channel change.
        if (ThresholdsDirty_ || ThresholdSampleBytes_ != SampleBytesLocked() ||
            ThresholdDirect_ != DirectLocked())
            BuildThresholdsLocked();
        // A reference of another sample width or layout cannot be compared byte for byte with this
        // frame's rows, so the frame only replaces it and reports nothing.
        if (SkipNextResult_ || RefSampleBytes_ != SampleBytesLocked() || DirectReference_ != DirectLocked()) {
            // The reference was prepared another way (or the grid has just
            // changed): this frame only renews it.
            SkipNextResult_ = false;
            CopyPassLocked(std::move(Current));
            ChangedTotal_ = 0;
            TestedTotal_ = 0;
            CellCountsValid_ = false;
            return false;
        }

        // Thresholds, reference and settings now share one layout, so ComparePassLocked can read
        // them side by side.
        ChangedTotal_ = ComparePassLocked(std::move(Current));
        TestedTotal_ = TestedPerFrame_;
        CellCountsValid_ = CellResults_;
        if (ChangedTotal_ == 0 || TestedTotal_ == 0)
            return false;
        // The share of tested samples that changed: 120 of 4,800 gives 0.025.
        MotionRatio_ = static_cast<double>(ChangedTotal_) / static_cast<double>(TestedTotal_);
        return true;
    } catch (const std::exception& Error) {
        // Any exception in the rebuild or the passes, such as a failed allocation, drops the
        // reference and forces a restart, so the next frame starts a fresh layout rather than
        // reusing half-built buffers.
        logError(kLog, std::string("motion detection stopped until the next frame: ") + Error.what());
        HaveReference_ = false;
        RefFrame_.reset();
        RestartPending_ = true;
        ChangedTotal_ = 0;
        TestedTotal_ = 0;
        CellCountsValid_ = false;
        return false;
    }
}

void TImplMotionDetector::RestartLocked(TMotionFrame Current, int BytesPerPixel)
{
    // Until the new layout is complete there is no usable reference.
    HaveReference_ = false;
    RefFrame_.reset();
    BytesPerPixel_ = BytesPerPixel;
    // PixelStep_ takes ReduceCPULoad_ only here, so a new step waits for this rebuild.
    PixelStep_ = ReduceCPULoad_;
    RefWidth_ = Current->width();
    RefHeight_ = Current->height();
    // Cells are mapped before the thresholds are built, since these read the sample-to-cell tables
    // and the sample counts.
    ComputeCellBoundsLocked(RefWidth_, RefHeight_);
    BuildThresholdsLocked();
    CopyPassLocked(std::move(Current));
    // Set only after the copy succeeded; an exception on the way leaves no reference.
    HaveReference_ = true;
}

void TImplMotionDetector::ComputeCellBoundsLocked(int Width, int Height)
{
    // The same step applies across and down: a step of 2 samples every second pixel of every
    // second row.
    MapSamplesToCells(Width, PixelStep_, Columns_, ColumnCell_, ColumnSamples_);
    MapSamplesToCells(Height, PixelStep_, Rows_, RowCell_, RowSamples_);
    SampledColumns_ = static_cast<int>(ColumnCell_.size());
    SampledRows_ = static_cast<int>(RowCell_.size());
    // The threshold rows follow the sampled columns just mapped, so they are marked stale.
    ThresholdsDirty_ = true;
}

// Builds one threshold row per distinct pattern of digits among the rows of cells, the index of
// each cell row into them, and the samples tested per frame. Example: a 2 × 2 grid "50 55" whose
// column cells each hold 2 sampled columns, over 3 and 2 sampled rows: the first pattern tests 2
// samples a row, the second 4, so 3 × 2 + 2 × 4 = 14 samples are tested per frame.
void TImplMotionDetector::BuildThresholdsLocked()
{
    const int SampleBytes = SampleBytesLocked();
    const bool Direct = DirectLocked();
    // Frames compared as they are are compared whole along a row, pixels
    // between the samples never counting; prepared rows hold the samples only.
    const int Units = Direct ? RefWidth_ : SampledColumns_;
    // In a direct row the samples sit PixelStep_ pixels apart, so sample I's thresholds start at
    // pixel I × PixelStep_.
    const std::size_t Spacing = Direct ? static_cast<std::size_t>(PixelStep_) : 1;
    const std::size_t RowBytes = static_cast<std::size_t>(Units) * static_cast<std::size_t>(SampleBytes);
    const std::size_t Columns = static_cast<std::size_t>(Columns_);
    // A channel left out gets 255 in every sample, which the max below keeps, so its differences
    // never count.
    const std::uint8_t Blue = CompareBlue_ ? 0 : kNeverChanged;
    const std::uint8_t Green = CompareGreen_ ? 0 : kNeverChanged;
    const std::uint8_t Red = CompareRed_ ? 0 : kNeverChanged;

    // Rows of cells with the same digits share one threshold row: a uniform
    // grid needs one row, however many cells it has.
    std::unordered_map<std::string_view, std::uint32_t> Known;
    std::vector<std::uint64_t> TestedPerSampledRow;
    std::vector<std::uint32_t> RowOf(static_cast<std::size_t>(Rows_), 0);
    std::vector<std::uint8_t> Rows;
    std::uint64_t Tested = 0;
    for (int Row = 0; Row < Rows_; ++Row) {
        const std::uint32_t Samples = RowSamples_[static_cast<std::size_t>(Row)];
        // A row of cells without sampled rows needs no thresholds; its RowOf entry stays 0 and is
        // never read, as no sampled row maps to it.
        if (Samples == 0)
            continue;
        const std::uint8_t* Digits = Sensitivity_.data() + static_cast<std::size_t>(Row) * Columns;
        // The key views the digits inside Sensitivity_, which does not change while the map
        // exists.
        const std::string_view Key(reinterpret_cast<const char*>(Digits), Columns);
        // A new pattern's number is its index in TestedPerSampledRow, which also numbers its
        // threshold row, since both grow together only here.
        const auto [Entry, Added] =
            Known.try_emplace(Key, static_cast<std::uint32_t>(TestedPerSampledRow.size()));
        if (Added) {
            const std::size_t Start = Rows.size();
            // Filled with 255 so that bytes no sample writes, such as pixels between the samples
            // of a direct row, never count as changed.
            Rows.resize(Start + RowBytes, kNeverChanged);
            std::uint8_t* Out = Rows.data() + Start;
            std::uint64_t TestedInRow = 0;
            for (int I = 0; I < SampledColumns_; ++I) {
                const std::uint8_t Digit = Digits[ColumnCell_[static_cast<std::size_t>(I)]];
                const std::uint8_t Threshold = ThresholdOf(Digit);
                // A sample counts as tested by its cell's digit alone; digit 0 makes it neither
                // tested nor ever changed.
                TestedInRow += Digit > 0 ? 1 : 0;
                std::uint8_t* Sample =
                    Out + static_cast<std::size_t>(I) * Spacing * static_cast<std::size_t>(SampleBytes);
                if (SampleBytes == 1) {
                    // A grey sample has one byte and ignores the channel choices.
                    Sample[0] = Threshold;
                    continue;
                }
                Sample[0] = std::max(Threshold, Blue);
                Sample[1] = std::max(Threshold, Green);
                Sample[2] = std::max(Threshold, Red);
                // The fourth byte of a 32-bit pixel is never compared.
                if (SampleBytes == 4)
                    Sample[3] = kNeverChanged;
            }
            TestedPerSampledRow.push_back(TestedInRow);
        }
        RowOf[static_cast<std::size_t>(Row)] = Entry->second;
        // Each sampled row of this row of cells tests the pattern's count of samples.
        Tested += std::uint64_t{Samples} * TestedPerSampledRow[Entry->second];
    }
    // The new tables replace the old only once complete, so an exception while building leaves the
    // old ones and the dirty flag in place.
    Thresholds_.swap(Rows);
    ThresholdRowOf_.swap(RowOf);
    TestedPerFrame_ = Tested;
    ThresholdSampleBytes_ = SampleBytes;
    ThresholdDirect_ = Direct;
    ThresholdsDirty_ = false;
}

// The grey values of the sampled pixels of a picture row, from a cache of
// the last three rows made for this frame.
const std::uint8_t* TImplMotionDetector::GreyRowLocked(const platform::Frame& Current, int PictureRow)
{
    // The cache is emptied with GreyRowOf_.fill(-1) at the start of each pass, so rows of an
    // earlier frame are never returned.
    const std::size_t Samples = static_cast<std::size_t>(SampledColumns_);
    for (std::size_t I = 0; I < GreyRowOf_.size(); ++I)
        if (GreyRowOf_[I] == PictureRow)
            return GreyRows_.data() + I * Samples;
    // Replace an empty slot or the row farthest from this one, which is never
    // one of its neighbours.
    const auto Distance = [PictureRow](int Row) {
        // Empty slots (-1) count as infinitely far, so they are filled first.
        return Row < 0 ? std::numeric_limits<int>::max() : std::abs(Row - PictureRow);
    };
    // With step 1, sampled row 5 asks for rows 4, 5 and 6: 4 and 5 are cached from row 4, and 6
    // replaces row 3, the one farthest from 6.
    std::size_t Slot = 0;
    for (std::size_t I = 1; I < GreyRowOf_.size(); ++I)
        if (Distance(GreyRowOf_[I]) > Distance(GreyRowOf_[Slot]))
            Slot = I;
    std::uint8_t* Out = GreyRows_.data() + Slot * Samples;
    GreyOfRow(Current.scanLine(PictureRow), Out, Samples,
              static_cast<std::size_t>(PixelStep_) * static_cast<std::size_t>(BytesPerPixel_));
    GreyRowOf_[Slot] = PictureRow;
    return Out;
}

// The sampled pixels of one picture row (from the top) as the comparison
// takes them: straight from the frame when nothing needs preparing, else
// gathered into the scratch row with the pre-passes applied. The caller's
// frame is never written.
const std::uint8_t* TImplMotionDetector::PrepareRowLocked(const platform::Frame& Current, int PictureRow)
{
    const int Width = Current.width();
    const int Height = Current.height();
    const int Step = PixelStep_;
    const std::size_t Pixel = static_cast<std::size_t>(BytesPerPixel_);
    const std::uint8_t* Middle = Current.scanLine(PictureRow);
    // The vertical mean needs both neighbours; the first and last rows and
    // frames under 3 x 3 are taken as they are.
    const bool Smooth =
        ReduceVideoNoise_ && Width >= 3 && Height >= 3 && PictureRow > 0 && PictureRow < Height - 1;
    // Without grey conversion, smoothing or sampling the frame's own row is already what is
    // compared, so it is returned without a copy.
    if (!GreyScale_ && !Smooth && Step == 1)
        return Middle;

    const std::size_t Samples = static_cast<std::size_t>(SampledColumns_);
    std::uint8_t* Out = Scratch_.data();
    // Rows are made grey first and then averaged, each grey row built once and reused from the
    // cache.
    if (GreyScale_ && Smooth) {
        // Each grey row serves up to three sampled rows.
        motion::VerticalMean(GreyRowLocked(Current, PictureRow - 1), GreyRowLocked(Current, PictureRow),
                             GreyRowLocked(Current, PictureRow + 1), Out, Samples);
        return Out;
    }
    if (GreyScale_) {
        // Only every Step-th pixel is read, each reduced to one byte.
        GreyOfRow(Middle, Out, Samples, static_cast<std::size_t>(Step) * Pixel);
        return Out;
    }
    if (Smooth) {
        const std::uint8_t* Up = Current.scanLine(PictureRow - 1);
        const std::uint8_t* Down = Current.scanLine(PictureRow + 1);
        if (Step == 1) {
            // With step 1 every pixel is a sample, so the mean of the whole row is the prepared
            // row.
            motion::VerticalMean(Up, Middle, Down, Out, Samples * Pixel);
            return Out;
        }
        // The whole row in vectors, then the samples taken from it.
        motion::VerticalMean(Up, Middle, Down, RowMean_.data(), static_cast<std::size_t>(Width) * Pixel);
        Middle = RowMean_.data();
    }
    // Gathers every Step-th pixel from the smoothed row or the frame's own: with step 2 and three
    // bytes, sample 1 comes from byte 6.
    if (Pixel == 3) {
        for (std::size_t I = 0; I < Samples; ++I)
            std::memcpy(Out + I * 3, Middle + I * static_cast<std::size_t>(Step) * 3, 3);
    } else {
        for (std::size_t I = 0; I < Samples; ++I)
            std::memcpy(Out + I * 4, Middle + I * static_cast<std::size_t>(Step) * 4, 4);
    }
    return Out;
}

void TImplMotionDetector::CopyPassLocked(TMotionFrame Current)
{
    // When rows are compared as they are, the frame itself is kept as the reference and nothing is
    // copied.
    if (DirectLocked()) {
        RefFrame_ = std::move(Current);
        DirectReference_ = true;
        RefSampleBytes_ = BytesPerPixel_;
        return;
    }
    const int SampleBytes = SampleBytesLocked();
    const std::size_t RowBytes =
        static_cast<std::size_t>(SampledColumns_) * static_cast<std::size_t>(SampleBytes);
    RefFrame_.reset();
    DirectReference_ = false;
    // One prepared colour row; a grey row of one byte a sample fits in it too.
    Scratch_.resize(static_cast<std::size_t>(SampledColumns_) * static_cast<std::size_t>(BytesPerPixel_));
    // Room for three grey rows, needed only when grey smoothing uses the cache.
    GreyRows_.resize(GreyScale_ && ReduceVideoNoise_ ? 3 * static_cast<std::size_t>(SampledColumns_) : 0);
    RowMean_.resize(!GreyScale_ && ReduceVideoNoise_ && PixelStep_ > 1
                        ? static_cast<std::size_t>(RefWidth_) * static_cast<std::size_t>(BytesPerPixel_)
                        : 0);
    // Drops grey rows cached from the previous frame.
    GreyRowOf_.fill(-1);
    Reference_.resize(RowBytes * static_cast<std::size_t>(SampledRows_));
    RefSampleBytes_ = SampleBytes;
    RefBottomUp_ = Current->bottomUp();
    // Rows are read in memory order and stored at the offset ReferenceRowLocked gives, the same
    // offset ComparePassLocked reads them from.
    for (int Step = 0; Step < SampledRows_; ++Step) {
        const int Row = SampledRowInMemoryOrder(*Current, Step, SampledRows_);
        const std::uint8_t* Samples = PrepareRowLocked(*Current, Row * PixelStep_);
        std::memcpy(Reference_.data() + ReferenceRowLocked(Row) * RowBytes, Samples, RowBytes);
    }
}

std::uint64_t TImplMotionDetector::ComparePassLocked(TMotionFrame Current)
{
    // RefSampleBytes_ equals the current sample width here, as CompareLocked otherwise renews the
    // reference instead.
    const int SampleBytes = RefSampleBytes_;
    // Frames as they are are compared along the whole row (see the thresholds).
    const std::size_t Units = static_cast<std::size_t>(DirectReference_ ? RefWidth_ : SampledColumns_);
    const std::size_t Spacing = DirectReference_ ? static_cast<std::size_t>(PixelStep_) : 1;
    const std::size_t Samples = static_cast<std::size_t>(SampledColumns_);
    const std::size_t RowBytes = Units * static_cast<std::size_t>(SampleBytes);
    const std::size_t Columns = static_cast<std::size_t>(Columns_);
    if (CellResults_) {
        // Per-cell counts start from zero each frame.
        CellChanged_.assign(Columns * static_cast<std::size_t>(Rows_), 0);
        RowFlags_.resize(Units);
    }
    GreyRowOf_.fill(-1);
    std::uint64_t Changed = 0;
    for (int Step = 0; Step < SampledRows_; ++Step) {
        const int Row = SampledRowInMemoryOrder(*Current, Step, SampledRows_);
        const int PictureRow = Row * PixelStep_;
        const std::uint8_t* Now = nullptr;
        const std::uint8_t* Before = nullptr;
        // The private reference is renewed on the way; the shared one is
        // replaced by the frame itself afterwards.
        std::uint8_t* Renewed = nullptr;
        if (DirectReference_) {
            Now = Current->scanLine(PictureRow);
            Before = RefFrame_->scanLine(PictureRow);
        } else {
            Now = PrepareRowLocked(*Current, PictureRow);
            Renewed = Reference_.data() + ReferenceRowLocked(Row) * RowBytes;
            Before = Renewed;
        }
        const std::size_t CellRow = RowCell_[static_cast<std::size_t>(Row)];
        // Rows of cells with the same digits read the same threshold bytes.
        const std::uint8_t* Threshold = Thresholds_.data() + ThresholdRowOf_[CellRow] * RowBytes;
        if (!CellResults_) {
            // Without per-cell results the vector kernel counts the row; with them the scalar loop
            // runs for its per-sample flags.
            Changed += motion::CompareRow(Now, Before, Threshold, Units, SampleBytes, Renewed);
            continue;
        }
        Changed +=
            motion::CompareRowScalar(Now, Before, Threshold, Units, SampleBytes, Renewed, RowFlags_.data());
        std::uint32_t* Cells = CellChanged_.data() + CellRow * Columns;
        // In a direct row the flags are per pixel, so sample I's flag is at I × Spacing: with step
        // 3, sample 2 reads flag 6.
        for (std::size_t I = 0; I < Samples; ++I)
            Cells[ColumnCell_[I]] += RowFlags_[I * Spacing];
    }
    // The frame becomes the reference only after every row has been compared with the old one.
    if (DirectReference_)
        RefFrame_ = std::move(Current);
    return Changed;
}

double TImplMotionDetector::MotionRatio() const
{
    Lock Hold(Lock_);
    return MotionRatio_;
}

std::int64_t TImplMotionDetector::LastFrameTime() const
{
    Lock Hold(Lock_);
    return LastFrameTime_;
}

std::uint64_t TImplMotionDetector::ChangedSamples() const
{
    Lock Hold(Lock_);
    return ChangedTotal_;
}

std::uint64_t TImplMotionDetector::TestedSamples() const
{
    Lock Hold(Lock_);
    return TestedTotal_;
}

void TImplMotionDetector::SetCellResultsEnabled(bool On)
{
    Lock Hold(Lock_);
    if (CellResults_ == On)
        return;
    CellResults_ = On;
    // Counts of the last frame were gathered under the old setting, so none are reported until the
    // next comparison.
    CellCountsValid_ = false;
    // Swapping with empty vectors releases the memory of both buffers, which clear would keep.
    if (!On) {
        std::vector<std::uint32_t>().swap(CellChanged_);
        std::vector<std::uint8_t>().swap(RowFlags_);
    }
}

bool TImplMotionDetector::CellResultsEnabled() const
{
    Lock Hold(Lock_);
    return CellResults_;
}

TMotionCellResult TImplMotionDetector::CellResult(int Column, int Row) const
{
    Lock Hold(Lock_);
    // An empty result before counts were gathered, after the digits changed, or for a cell outside
    // the grid.
    if (!CellCountsValid_ || Column < 0 || Row < 0 || Column >= Columns_ || Row >= Rows_)
        return {};
    const std::size_t Cell =
        static_cast<std::size_t>(Row) * static_cast<std::size_t>(Columns_) + static_cast<std::size_t>(Column);
    TMotionCellResult Result;
    Result.Changed = CellChanged_[Cell];
    // A cell with digit 0 reports 0 tested; otherwise, for example, 40 sampled columns by 30
    // sampled rows give 1,200.
    if (Sensitivity_[Cell] > 0)
        Result.Tested = std::uint64_t{ColumnSamples_[static_cast<std::size_t>(Column)]} *
                        RowSamples_[static_cast<std::size_t>(Row)];
    return Result;
}

// --- the grid ----------------------------------------------------------------

bool TImplMotionDetector::SetGridSize(int Columns, int Rows)
{
    // Checked before taking the lock; MaxGridSide bounds both sides.
    if (Columns < 1 || Rows < 1 || Columns > MaxGridSide || Rows > MaxGridSide)
        return false;
    Lock Hold(Lock_);
    if (Columns == Columns_ && Rows == Rows_)
        return true;
    try {
        // The new digits are allocated before anything else changes, so a failed allocation leaves
        // the grid as it was.
        std::vector<std::uint8_t> Cells(static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows));
        Sensitivity_.swap(Cells);
    } catch (const std::exception& Error) {
        logError(kLog, std::string("the motion grid keeps its size: ") + Error.what());
        return false;
    }
    Columns_ = Columns;
    Rows_ = Rows;
    // Every cell gets the default digit, and GridText reports a uniform grid with a blank after
    // each row.
    FillUniformLocked(kDefaultSensitivity, TGridTextKind::UniformFill);
    GridValid_ = true;
    // The cell tables still describe the old grid: the restart at the next frame rebuilds them and
    // keeps that frame as the reference, and SkipNextResult_ makes the frame after it renew the
    // reference once more before any comparison.
    SkipNextResult_ = true;
    RestartPending_ = true;
    return true;
}

int TImplMotionDetector::Columns() const
{
    Lock Hold(Lock_);
    return Columns_;
}

int TImplMotionDetector::Rows() const
{
    Lock Hold(Lock_);
    return Rows_;
}

void TImplMotionDetector::FillUniformLocked(std::uint8_t Digit, TGridTextKind Kind)
{
    // GridText rebuilds the text from Kind and Digit from now on.
    std::fill(Sensitivity_.begin(), Sensitivity_.end(), Digit);
    TextKind_ = Kind;
    TextDigit_ = Digit;
    // Swapping with an empty string also releases the memory of a long given text.
    std::string().swap(GivenText_);
    ThresholdsDirty_ = true;
    CellCountsValid_ = false;
}

bool TImplMotionDetector::IsValidGrid(std::string_view Text, int Columns, int Rows)
{
    if (Columns < 1 || Rows < 1)
        return false;
    // Each row takes Columns digits and one blank, the last row none: 3 columns and 2 rows need 7
    // characters, as in "123 456".
    const std::size_t Group = static_cast<std::size_t>(Columns) + 1;
    const std::size_t Length = static_cast<std::size_t>(Rows) * Group - 1;
    // Characters beyond that length are not checked.
    if (Text.size() < Length)
        return false;
    for (std::size_t I = 0; I < Length; ++I) {
        const char Character = Text[I];
        const bool Separator = I % Group == static_cast<std::size_t>(Columns);
        if (Separator ? Character != ' ' : (Character < '0' || Character > '9'))
            return false;
    }
    return true;
}

void TImplMotionDetector::SetGrid(std::string_view Text)
{
    Lock Hold(Lock_);
    // GridValid_ tells whether the last text fitted the grid; a rejected text leaves the digits
    // and GridText unchanged.
    GridValid_ = IsValidGrid(Text, Columns_, Rows_);
    if (!GridValid_)
        return;
    try {
        // Kept as given, trailing characters included, so GridText returns exactly this text.
        GivenText_.assign(Text);
    } catch (const std::exception& Error) {
        logError(kLog, std::string("the motion grid text was not taken: ") + Error.what());
        return;
    }
    TextKind_ = TGridTextKind::Given;
    const std::size_t Group = static_cast<std::size_t>(Columns_) + 1;
    // Each digit character becomes its value, 0 to 9, which ThresholdOf turns into a threshold.
    for (std::size_t Row = 0; Row < static_cast<std::size_t>(Rows_); ++Row)
        for (std::size_t Column = 0; Column < static_cast<std::size_t>(Columns_); ++Column)
            Sensitivity_[Row * static_cast<std::size_t>(Columns_) + Column] =
                static_cast<std::uint8_t>(Text[Row * Group + Column] - '0');
    ThresholdsDirty_ = true;
    CellCountsValid_ = false;
}

std::string TImplMotionDetector::GridText() const
{
    Lock Hold(Lock_);
    if (TextKind_ == TGridTextKind::Given)
        return GivenText_;
    // Rows of the digit, each followed by a blank; the text of
    // SetAllSensitivities has no blank after the last row.
    const std::size_t Group = static_cast<std::size_t>(Columns_) + 1;
    // Example: 3 columns and 2 rows of digit 5 give "555 555 " for a uniform fill and "555 555"
    // for SetAllSensitivities.
    std::size_t Length = static_cast<std::size_t>(Rows_) * Group;
    if (TextKind_ == TGridTextKind::AllSensitivities)
        --Length;
    std::string Text(Length, static_cast<char>('0' + TextDigit_));
    for (std::size_t At = Group - 1; At < Length; At += Group)
        Text[At] = ' ';
    return Text;
}

bool TImplMotionDetector::GridValid() const
{
    Lock Hold(Lock_);
    return GridValid_;
}

bool TImplMotionDetector::SetAllSensitivities(int Digit)
{
    // Checked before taking the lock; the text kind becomes AllSensitivities.
    if (Digit < 0 || Digit > 9)
        return false;
    Lock Hold(Lock_);
    FillUniformLocked(static_cast<std::uint8_t>(Digit), TGridTextKind::AllSensitivities);
    return true;
}

int TImplMotionDetector::CellSensitivity(int Column, int Row) const
{
    Lock Hold(Lock_);
    // -1 marks a cell outside the grid, since digits are 0 to 9.
    if (Column < 0 || Row < 0 || Column >= Columns_ || Row >= Rows_)
        return -1;
    return Sensitivity_[static_cast<std::size_t>(Row) * static_cast<std::size_t>(Columns_) +
                        static_cast<std::size_t>(Column)];
}

// --- properties --------------------------------------------------------------

bool TImplMotionDetector::Enabled() const
{
    Lock Hold(Lock_);
    return Enabled_;
}

void TImplMotionDetector::SetEnabled(bool On)
{
    Lock Hold(Lock_);
    // Acts at the next comparison; a disabled detector keeps its reference.
    Enabled_ = On;
}

bool TImplMotionDetector::CompareRed() const
{
    Lock Hold(Lock_);
    return CompareRed_;
}

void TImplMotionDetector::SetCompareRed(bool On)
{
    Lock Hold(Lock_);
    // Thresholds already stale stay stale, and an unchanged setting does not mark them.
    ThresholdsDirty_ = ThresholdsDirty_ || CompareRed_ != On;
    CompareRed_ = On;
}

bool TImplMotionDetector::CompareGreen() const
{
    Lock Hold(Lock_);
    return CompareGreen_;
}

void TImplMotionDetector::SetCompareGreen(bool On)
{
    Lock Hold(Lock_);
    ThresholdsDirty_ = ThresholdsDirty_ || CompareGreen_ != On;
    CompareGreen_ = On;
}

bool TImplMotionDetector::CompareBlue() const
{
    Lock Hold(Lock_);
    return CompareBlue_;
}

void TImplMotionDetector::SetCompareBlue(bool On)
{
    Lock Hold(Lock_);
    ThresholdsDirty_ = ThresholdsDirty_ || CompareBlue_ != On;
    CompareBlue_ = On;
}

bool TImplMotionDetector::GreyScale() const
{
    Lock Hold(Lock_);
    return GreyScale_;
}

void TImplMotionDetector::SetGreyScale(bool On)
{
    Lock Hold(Lock_);
    if (GreyScale_ == On)
        return;
    // Grey and colour samples differ in width, so the next frame renews the reference and the
    // thresholds are rebuilt for the new width.
    GreyScale_ = On;
    SkipNextResult_ = true;
    ThresholdsDirty_ = true;
}

bool TImplMotionDetector::ReduceVideoNoise() const
{
    Lock Hold(Lock_);
    return ReduceVideoNoise_;
}

void TImplMotionDetector::SetReduceVideoNoise(bool On)
{
    Lock Hold(Lock_);
    if (ReduceVideoNoise_ == On)
        return;
    // Smoothing changes the prepared rows, so the next frame only renews the reference.
    ReduceVideoNoise_ = On;
    SkipNextResult_ = true;
}

int TImplMotionDetector::ReduceCPULoad() const
{
    Lock Hold(Lock_);
    return ReduceCPULoad_;
}

void TImplMotionDetector::SetReduceCPULoad(int Step)
{
    // Steps below 1 are ignored.
    if (Step < 1)
        return;
    Lock Hold(Lock_);
    ReduceCPULoad_ = Step;
    // The step is taken over only by the restart at the next frame; PixelStep reports it from then
    // on.
    RestartPending_ = true;
}

int TImplMotionDetector::PixelStep() const
{
    Lock Hold(Lock_);
    return PixelStep_;
}

double TImplMotionDetector::MaxDetectionsPerSecond() const
{
    Lock Hold(Lock_);
    return MaxDetectionsPerSecond_;
}

void TImplMotionDetector::SetMaxDetectionsPerSecond(double PerSecond)
{
    // NaN, infinities and negative rates leave the setting unchanged, and 0 turns the limit off.
    if (!std::isfinite(PerSecond) || PerSecond < 0)
        return;
    Lock Hold(Lock_);
    MaxDetectionsPerSecond_ = PerSecond;
    DetectionInterval_ = PerSecond == 0 ? 0 : IntervalOf(PerSecond);
}

std::int64_t TImplMotionDetector::DetectionInterval() const
{
    Lock Hold(Lock_);
    return DetectionInterval_;
}

// --- recording on motion -----------------------------------------------------

TMotionHoldAction TMotionPauseDeadline::OnFrame(bool MotionDetected, double MotionRatio, double Threshold,
                                                std::int64_t PauseDelayMs, bool PausedByMotion,
                                                std::int64_t NowMs)
{
    // Example with a 3,000 ms delay: motion at 10,000 ms sets the deadline to 13,000; a quiet
    // frame at 13,000 returns None and one at 13,001 returns Pause, unless already paused by
    // motion. A negative delay counts as 0.
    if (MotionDetected && MotionRatio >= Threshold) {
        Deadline_ = NowMs + std::max<std::int64_t>(PauseDelayMs, 0);
        return PausedByMotion ? TMotionHoldAction::Resume : TMotionHoldAction::None;
    }
    // Motion below the threshold counts as none and leaves the deadline where it is.
    if (!PausedByMotion && NowMs > Deadline_)
        return TMotionHoldAction::Pause;
    return TMotionHoldAction::None;
}

} // namespace quorvid::orvex
