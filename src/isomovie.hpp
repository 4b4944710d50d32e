// The reader of movies built of ISO base media boxes: MP4, QuickTime, M4V
// and 3GP.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// A movie's times, make and model, as "Name=value" lines, and its shot time.
blockstatus readmovie(const source &src, camerablock &block);
