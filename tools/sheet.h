// Contact sheets: evenly spaced frames of a file in a grid, each scaled down
// with its frame number and time under it.
#ifndef TARVOK_CLI_SHEET_H
#define TARVOK_CLI_SHEET_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvok.h"

struct Sheet_Tile {
  int32_t frame = 0;
  int64_t time = -1;  // display time in 27 MHz ticks from the first frame; -1 not delivered
  int x = 0, y = 0, width = 0, height = 0;  // where its picture is in the sheet
  bool ok = false;                          // the frame was delivered and drawn
};

struct Sheet {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24 rows, top-down
  std::vector<Sheet_Tile> tiles;
};

// The frames of a sheet of `count` tiles over `total` frames: the middle
// frame of each of `count` equal parts, so that neither the first nor the last
// frame (often black) is taken. Fewer when the file has fewer frames.
std::vector<int32_t> Sheet_Frames(int32_t total, int count);

// The tile size for pictures of the record's size and aspect in a sheet
// `width` pixels wide with `columns` columns (both even).
void Tile_Size(const tarvokInfo &info, int width, int columns, int *tile_width, int *tile_height);

// Makes the sheet from a record opened for I420 pictures: the frames of
// Sheet_Frames in ceil(sqrt(count)) columns, each scaled with libswscale
// (bicubic, the stream's matrix) into its tile, the caption "#frame
// h:mm:ss.mmm" under it. A frame that cannot be delivered leaves its tile
// empty (tile.ok false; on_failure, when given, is called right after the
// failed seek). false with *error when nothing can be drawn.
bool Make_Sheet(tarvokInfo *info, int count, int width, Sheet *sheet, std::string *error,
                void (*on_failure)(const tarvokInfo &info, int32_t frame) = nullptr);

// The caption under a tile.
std::string Tile_Caption(const Sheet_Tile &tile);

#endif
