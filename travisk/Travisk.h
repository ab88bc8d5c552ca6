#pragma once
// The flat C interface of libtravisk.so, the screen-recording library.
//
// One recorder per process. Every setting is a module-wide variable of the
// library; the functions below read and write them. The names (spelling
// included) are the ones hosts bind to, so they never change.
//
// Window handles are the host's QWidget* passed as an opaque pointer: that
// widget owns the library's message boxes and receives the save-progress
// event (QEvent type 1124) and the event of a recording that stopped by
// itself (type 1125, travisk/SaveProgressEvent.h). A null handle means no
// boxes are parented and no events are sent.
//
// Text results point into buffers the library owns; copy them at once.
// ScreenToBmp returns a block allocated with malloc(); the caller free()s it.

#include <stdint.h>

#if defined(__GNUC__)
#define TRAVISK_API __attribute__((visibility("default")))
#else
#define TRAVISK_API
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#else
#include <stdbool.h>
#endif

// Capture states.
#define CAPTURE_RUNNING 101
#define CAPTURE_PAUSED 102
#define CAPTURE_STOPPED 103

// Result codes of GetCaptureLastError: what went wrong in the latest
// recording, from its StartCapture through its StopCapture (the first cause
// when there were several). 0 when it started and was saved completely. A
// StartCapture refused because a recording runs changes nothing.
#define TRAVISK_OK 0
#define TRAVISK_ERR_RECT 3      // capture rectangle empty, negative or off the screen
#define TRAVISK_ERR_FILE_NAME 4 // no output file name
#define TRAVISK_ERR_GRAB 5      // the screen could not be grabbed
#define TRAVISK_ERR_CODEC 6     // the compressor could not be started, or failed
#define TRAVISK_ERR_CANCELLED 7 // the user declined the default codec
#define TRAVISK_ERR_OPEN_FILE 8 // the output or temporary file could not be created
#define TRAVISK_ERR_THREAD 9    // the capture thread could not be started
#define TRAVISK_ERR_WRITE 10    // frames or sound could not be written (a frame ends the recording)
#define TRAVISK_ERR_FINISH 11   // the file could not be finished (index/header/save failed)
// No room left for the file (a full disk, the quota or the file-size limit):
// the recording stopped, and what it holds is kept under its name.
#define TRAVISK_ERR_DISK_FULL 12

// ---- exported data: the settings themselves. Hosts should treat them as
// read-only and use the setters, which enforce the ranges.
TRAVISK_API extern int32_t CompkeyFrame;
TRAVISK_API extern uint32_t dwVideoRate;
TRAVISK_API extern int32_t m_AudioFormatIndex;
TRAVISK_API extern int32_t m_avi_FPS;
TRAVISK_API extern bool m_bCapAUdio;
TRAVISK_API extern bool m_bCaputerCur;
TRAVISK_API extern int32_t m_uAudioCodeIndex;
TRAVISK_API extern int32_t m_uVideoCodeIndex;
TRAVISK_API extern int32_t uCapHight;
TRAVISK_API extern int32_t uCapLeft;
TRAVISK_API extern int32_t uCapTop;
TRAVISK_API extern int32_t uCapWhith;
#ifdef __cplusplus
// The output file name; its layout is the library's own (a C++ string).
TRAVISK_API extern std::string m_pStrFileNameFull;
#endif

// ---- recording
TRAVISK_API bool StartCapture(void);
TRAVISK_API void StopCapture(void);
TRAVISK_API void PausedCap(void);
TRAVISK_API void* ScreenToBmp(void);

// ---- settings
TRAVISK_API int32_t GetCaptureFrameRate(void);
TRAVISK_API void SetCaptureFrameRate(int32_t rate);
TRAVISK_API int32_t GetCompressKeyFrame(void);
TRAVISK_API void SetCompressKeyFrame(int32_t interval);
TRAVISK_API int32_t GetPlayRate(void);
TRAVISK_API void SetPlayRate(int32_t rate);
TRAVISK_API bool GetIsCaptureAudio(void);
TRAVISK_API void SetIsCaptureAudio(bool on);
TRAVISK_API bool GetIsCaptureCur(void);
TRAVISK_API void SetIsCaptureCur(bool on);
TRAVISK_API const char* GetFileNameFull(void);
TRAVISK_API void SetFileNameFull(const char* name);
TRAVISK_API void SetCapturehwnd(void* window);
TRAVISK_API int32_t GetAudioCode(void);
TRAVISK_API void SetAudioCode(int32_t index);
TRAVISK_API int32_t GetCapVideoWhith(void);
TRAVISK_API int32_t GetCapVideoHigth(void);
TRAVISK_API int32_t GetCapVideoLeft(void);
TRAVISK_API int32_t GetcapVideoTop(void);
TRAVISK_API void SetCapVideoRect(int32_t left, int32_t top, int32_t width, int32_t height);
TRAVISK_API void SetAudioFormat(uint32_t index);
TRAVISK_API int32_t GetAudioFormatIndex(void);
TRAVISK_API const char* GetAudioFormatStr(void);
TRAVISK_API int32_t GetVideoCodeIndex(void);
TRAVISK_API uint32_t SetVideoCodeIndex(int32_t index);
TRAVISK_API const char* GetVideoCodeStr(void);
TRAVISK_API int32_t VCMConfigDlg(int32_t index, void* parent);
TRAVISK_API uint32_t SetDefautVideoCodec(void);
TRAVISK_API void LanguageSet_MSGBOX_INFO(const char* text);
TRAVISK_API void LanguageSet_MSGBOX_TITLE(const char* text);

// ---- additions of this library: the outcome of the latest recording
// (StopCapture itself returns nothing), as a TRAVISK_* code and a one-line
// English description ("" when there was no error).
TRAVISK_API int32_t GetCaptureLastError(void);
TRAVISK_API const char* GetCaptureLastErrorStr(void);

#ifdef __cplusplus
}
#endif
