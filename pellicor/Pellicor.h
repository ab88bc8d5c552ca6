/* libpellicor.so: region selection on the screen.
 *
 * CatchSubArea lets the user drag out a rectangle over a still picture of the
 * whole screen and returns when it is confirmed (double click or Enter) or
 * cancelled (Escape or right click). It runs on the caller's GUI thread with
 * its own event loop, also from inside a modal dialog; without a
 * QApplication, off the GUI thread or away from X11 it returns at once as
 * cancelled.
 *
 * GetSelectRect gives the last result: left, top, right, bottom in root
 * window pixels (device pixels under Qt's scaling), the edges lying where the
 * drag was pressed and released, ordered, right and bottom exclusive (width =
 * right - left, the distance dragged), clipped to the screen. It returns 0 and
 * writes nothing when the last selection was cancelled or smaller than
 * 2 x 2, before any selection, and when a pointer is null.
 *
 * SetLanguage_1 .. SetLanguage_11 set the texts shown while selecting (UTF-8,
 * copied; a null pointer changes nothing): 1 current pixel, 2-3 before the
 * drag, 4-5 while dragging, 6-8 while adjusting, 9 origin, 10 size, 11 cursor
 * position.
 */
#ifndef QUORVID_PELLICOR_H
#define QUORVID_PELLICOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void CatchSubArea(void);
uint8_t GetSelectRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void SetLanguage_1(const char* text);
void SetLanguage_2(const char* text);
void SetLanguage_3(const char* text);
void SetLanguage_4(const char* text);
void SetLanguage_5(const char* text);
void SetLanguage_6(const char* text);
void SetLanguage_7(const char* text);
void SetLanguage_8(const char* text);
void SetLanguage_9(const char* text);
void SetLanguage_10(const char* text);
void SetLanguage_11(const char* text);

#ifdef __cplusplus
}
#endif

#endif
