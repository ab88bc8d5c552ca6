// The motion detector: compares each processed frame with the one compared
// before it and measures the share of sampled pixels that changed, weighted by
// a grid of sensitivity cells (one digit 0..9 a cell; 0 = cell off).
//
// How a comparison works, and why it is cheap enough for 1080p on the GUI
// thread:
// - The detector holds its reference itself. With no pre-pass that is the
//   last frame it took, shared with the caller rather than copied (a frame
//   must not change once handed over). Otherwise it is a private working
//   copy of the sampled pixels after the pre-passes (grey scale, vertical
//   noise smoothing). The caller's frame is only read, so the frames the
//   events, captures and alarm pictures see are the camera's own.
// - At each restart the cell of every sampled column and row is computed from
//   the true cell bounds, and for each distinct row of cells one threshold row
//   is built: per byte the cell's threshold, 255 (never exceeded) for
//   channels not compared, for cells with digit 0 and, where frames are
//   compared as they are, for the pixels between samples. A comparison is
//   then one pass that, per sampled row, takes the absolute difference of
//   every byte, subtracts the threshold with saturation and counts the
//   pixels with any byte left over, in SSE2 or AVX2, without allocating.
// - The ratio is changed samples / tested samples of the enabled cells; the
//   tested count only depends on the grid and is computed when it changes.
//   Per-cell counts cost a second, scalar pass and are only kept when asked
//   for (SetCellResultsEnabled).
//
// Frames: BGR24 or BGRA32 in either row order with any stride; other formats
// are not compared. Time stamps are in 100-ns units.
//
// Thread safety: every operation takes the detector's one lock, so properties
// may be set from the GUI thread while another thread compares.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame/Frame.h"

namespace quorvid::orvex {

// A frame handed to the detector; it may keep it as its reference, so the
// frame must not change afterwards.
using TMotionFrame = std::shared_ptr<const platform::Frame>;

// What one frame handed to DetectFrame led to.
enum class TMotionOutcome {
    // Closer to the last compared frame than the rate limit allows: not
    // compared, not taken as the reference, no event.
    Skipped,
    // Compared (or taken as a new reference) without a motion ratio.
    NotDetected,
    // Compared with at least one changed sample; MotionRatio() is above 0.
    Detected,
};

// Per-cell counts of the last comparison.
struct TMotionCellResult {
    std::uint64_t Changed = 0;
    std::uint64_t Tested = 0;
};

class TImplMotionDetector {
public:
    // Grids with more cells than this on a side are refused.
    static constexpr int MaxGridSide = 8192;

    TImplMotionDetector();
    TImplMotionDetector(const TImplMotionDetector&) = delete;
    TImplMotionDetector& operator=(const TImplMotionDetector&) = delete;

    // --- comparing ---------------------------------------------------------

    // One comparison of Current with the reference; Time is the frame's time
    // stamp (100 ns). True when a motion ratio was produced. The first frame
    // after a restart (creation, Restart, a new grid size, a new pixel step,
    // a new frame size or format) only becomes the reference; a comparison
    // while the skip flag is set (creation, a new grid size, a change of
    // GreyScale or ReduceVideoNoise) gives no ratio. A frame that is neither
    // BGR24 nor BGRA32 is not compared and keeps the detector in its restart
    // state. Nothing when disabled.
    bool Compare(TMotionFrame Current, std::int64_t Time);

    // The rate limit, then Compare: a frame whose time stamp is closer than
    // DetectionInterval() to the last compared frame's is Skipped.
    TMotionOutcome DetectFrame(TMotionFrame Current, std::int64_t Time);

    // Whether a frame with this time stamp would be skipped by the rate limit.
    bool IsRateLimited(std::int64_t Time) const;

    // The next frame becomes a new reference, and the rate limit starts
    // afresh (a new graph: its time stamps start again).
    void Restart();

    // The motion ratio of the last comparison (0 when it gave none).
    double MotionRatio() const;
    // Time stamp of the last compared frame; -1 after a restart.
    std::int64_t LastFrameTime() const;
    // Totals of the last comparison (0 when it gave no ratio).
    std::uint64_t ChangedSamples() const;
    std::uint64_t TestedSamples() const;

    // Per-cell counts cost a second pass; off by default. Counts are those of
    // the last comparison, zero after one without a ratio, after a restart or
    // once the grid changed.
    void SetCellResultsEnabled(bool On);
    bool CellResultsEnabled() const;
    TMotionCellResult CellResult(int Column, int Row) const;

    // --- the grid ----------------------------------------------------------

    // False (nothing changes) when either side is below 1 or above
    // MaxGridSide. A new size fills every cell with the default digit 5 (the
    // text then ends with a blank), and the next frame is a new reference
    // whose result is skipped.
    bool SetGridSize(int Columns, int Rows);
    int Columns() const;
    int Rows() const;

    // Rows of digits from the top row, the first digit the leftmost cell,
    // rows separated by one blank; characters past the grid are ignored. A
    // well-formed text is kept as given and sets every cell; a malformed one
    // changes nothing. GridValid() tells how the last text offered was.
    void SetGrid(std::string_view Text);
    // The grid text, built now: the text last accepted, or the uniform text
    // of the last fill.
    std::string GridText() const;
    bool GridValid() const;
    static bool IsValidGrid(std::string_view Text, int Columns, int Rows);

    // Every cell gets Digit; the text becomes rows of it without a trailing
    // blank. False (nothing changes) outside 0..9.
    bool SetAllSensitivities(int Digit);
    // The digit of a cell, -1 outside the grid.
    int CellSensitivity(int Column, int Row) const;

    // --- properties --------------------------------------------------------

    bool Enabled() const;
    void SetEnabled(bool On);
    bool CompareRed() const;
    void SetCompareRed(bool On);
    bool CompareGreen() const;
    void SetCompareGreen(bool On);
    bool CompareBlue() const;
    void SetCompareBlue(bool On);
    // A change skips the next result: the reference was prepared the other way.
    bool GreyScale() const;
    void SetGreyScale(bool On);
    bool ReduceVideoNoise() const;
    void SetReduceVideoNoise(bool On);
    // Pixel step in both directions; values below 1 are ignored. A value
    // restarts the detector; the step takes effect then.
    int ReduceCPULoad() const;
    void SetReduceCPULoad(int Step);
    int PixelStep() const;
    // 0 = unlimited; negative, NaN and infinite values are ignored. Sets
    // DetectionInterval() to round(10,000,000 / value), halves to even.
    double MaxDetectionsPerSecond() const;
    void SetMaxDetectionsPerSecond(double PerSecond);
    std::int64_t DetectionInterval() const;

private:
    enum class TGridTextKind : std::uint8_t { UniformFill, AllSensitivities, Given };

    bool CompareLocked(TMotionFrame Current, std::int64_t Time);
    bool IsRateLimitedLocked(std::int64_t Time) const;
    void FillUniformLocked(std::uint8_t Digit, TGridTextKind Kind);
    void RestartLocked(TMotionFrame Current, int BytesPerPixel);
    void ComputeCellBoundsLocked(int Width, int Height);
    void BuildThresholdsLocked();
    const std::uint8_t* PrepareRowLocked(const platform::Frame& Current, int PictureRow);
    const std::uint8_t* GreyRowLocked(const platform::Frame& Current, int PictureRow);
    void CopyPassLocked(TMotionFrame Current);
    std::uint64_t ComparePassLocked(TMotionFrame Current);
    int SampleBytesLocked() const { return GreyScale_ ? 1 : BytesPerPixel_; }
    // The private reference keeps its rows in the memory order of the frames
    // it was made from, so that it streams the same way they do.
    std::size_t ReferenceRowLocked(int SampledRow) const
    {
        return static_cast<std::size_t>(RefBottomUp_ ? SampledRows_ - 1 - SampledRow : SampledRow);
    }
    // Whether frames are compared as they are, against the shared last frame.
    bool DirectLocked() const { return !GreyScale_ && !ReduceVideoNoise_; }

    mutable std::mutex Lock_;

    // Properties and state as the engine sees them.
    bool Enabled_ = false;
    bool SkipNextResult_ = true;
    bool CompareBlue_ = true;
    bool CompareGreen_ = true;
    bool CompareRed_ = true;
    bool GreyScale_ = false;
    bool ReduceVideoNoise_ = false;
    bool GridValid_ = true;
    bool RestartPending_ = false;
    int ReduceCPULoad_ = 1;
    int PixelStep_ = 1;
    double MaxDetectionsPerSecond_ = 0;
    std::int64_t DetectionInterval_ = 0;
    std::int64_t LastFrameTime_ = -1;
    double MotionRatio_ = 0;
    std::uint64_t ChangedTotal_ = 0;
    std::uint64_t TestedTotal_ = 0;

    // The grid: one digit a cell, row-major from the top-left; its text is
    // described, not stored, unless it was given.
    int Columns_ = 10;
    int Rows_ = 10;
    std::vector<std::uint8_t> Sensitivity_;
    TGridTextKind TextKind_ = TGridTextKind::UniformFill;
    std::uint8_t TextDigit_ = 5;
    std::string GivenText_;

    // The reference and the layout of the sampled pixels, made at a restart.
    // The reference is either the last frame itself (DirectReference_) or
    // Reference_, the prepared samples.
    bool HaveReference_ = false;
    bool DirectReference_ = false;
    bool RefBottomUp_ = false;
    TMotionFrame RefFrame_;
    int RefWidth_ = 0;
    int RefHeight_ = 0;
    int BytesPerPixel_ = 0;
    int RefSampleBytes_ = 0;
    int SampledColumns_ = 0;
    int SampledRows_ = 0;
    std::vector<std::uint16_t> ColumnCell_;    // per sampled column
    std::vector<std::uint16_t> RowCell_;       // per sampled row
    std::vector<std::uint32_t> ColumnSamples_; // sampled columns per cell column
    std::vector<std::uint32_t> RowSamples_;    // sampled rows per cell row
    std::vector<std::uint8_t> Reference_;      // SampledRows_ rows of SampledColumns_ * RefSampleBytes_
    std::vector<std::uint8_t> Scratch_;        // one prepared row
    std::vector<std::uint8_t> GreyRows_;       // three grey rows for smoothing grey
    std::vector<std::uint8_t> RowMean_;        // a whole smoothed row, for steps above 1
    std::array<int, 3> GreyRowOf_{-1, -1, -1}; // their picture rows in this frame

    // Threshold rows: one per distinct row of cells, indexed by cell row.
    bool ThresholdsDirty_ = true;
    int ThresholdSampleBytes_ = 0;
    bool ThresholdDirect_ = false;
    std::uint64_t TestedPerFrame_ = 0;
    std::vector<std::uint32_t> ThresholdRowOf_;
    std::vector<std::uint8_t> Thresholds_;

    // Per-cell counts, only while asked for.
    bool CellResults_ = false;
    bool CellCountsValid_ = false;
    std::vector<std::uint32_t> CellChanged_;
    std::vector<std::uint8_t> RowFlags_;
};

// Recording on motion: when a recording is held for lack of motion and when it
// is released, on 64-bit monotonic milliseconds (no wrap), the clock passed in.
enum class TMotionHoldAction { None, Resume, Pause };

class TMotionPauseDeadline {
public:
    // At the start of a recording the deadline lies in the past, so a
    // recording whose first frames show too little motion is held at once.
    void Start(std::int64_t NowMs) { Deadline_ = NowMs - 1000; }
    // After a frame was handed to the detector: motion at or above the
    // threshold moves the deadline to now + delay and releases a held
    // recording; otherwise a running recording is held once now is past the
    // deadline. The caller holds or releases, and keeps whether it is held.
    TMotionHoldAction OnFrame(bool MotionDetected, double MotionRatio, double Threshold,
                              std::int64_t PauseDelayMs, bool PausedByMotion, std::int64_t NowMs);
    std::int64_t Deadline() const { return Deadline_; }

private:
    std::int64_t Deadline_ = 0;
};

} // namespace quorvid::orvex
