// The camera block's reset, one for every reader and the dispatcher.
#include "camerablock.hpp"

void resetblock(camerablock &block)
{
    block.file = filekind::unknown;
    block.kind = blockkind::none;
    block.data = nullptr;
    block.size = 0;
    block.subdata = nullptr;
    block.subsize = 0;
    block.hasshot = false;
    block.shot = 0;
    block.shotzone = camerablock::zone::clock;
    block.shotoffset = 0;
    block.shothundredths = -1;
    block.fault = nullptr;
}
