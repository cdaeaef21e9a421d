// quorvane-video-check: opens the video on its standard input as the window's
// decoder does, under the memory limit its parent set, and says whether it
// plays (platform/video_check.h).
#include "platform/video_check.h"

int main() { return qv::run_video_check(); }
