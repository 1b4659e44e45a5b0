// Contact sheets: the frames are reached by seeks (with the fast index a
// 2-hour file is not scanned), each picture is scaled straight into its tile.
#include "sheet.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bitmap_font.h"
#include "cli.h"

namespace {

// Builds one RGB image out of many seeks. Make_Sheet takes the frame numbers from Sheet_Frames and
// the tile size from Tile_Size, fills the whole buffer with background, then for each tile seeks,
// scales the delivered planes into the buffer and writes the caption. The record is overwritten by
// each seek, so a picture and its time are used before the next one. A failed frame costs only its
// own tile.
constexpr int kMargin = 8;      // between tiles and around them
constexpr int kCaptionGap = 4;  // between a picture and its caption
constexpr uint8_t kBackground = 24;
constexpr uint8_t kText[3] = {232, 232, 232};

// Rounds down to an even number, with 2 as the least: 151.9 becomes 150.
int Even(double v) { return std::max(2, static_cast<int>(v / 2) * 2); }

// The libswscale matrix for the stream's matrix_coefficients, as the decoder
// library converts its own RGB pictures.
int Matrix_Of(const tarvokInfo &info) {
  switch (info.matrix_coefficients) {
    case 1:
      return SWS_CS_ITU709;
    case 4:
      return SWS_CS_FCC;
    case 7:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_ITU601;
  }
}

int Caption_Scale(int tile_width) {
  // "#1234567 0:00:00.000" must fit under the picture.
  return Text_Width("#1234567 0:00:00.000", 2) <= tile_width ? 2 : 1;
}

// Scales the delivered I420 picture into the tile's rectangle of the sheet.
bool Draw_Picture(SwsContext *scale, const tarvokInfo &info, Sheet *sheet, const Sheet_Tile &t) {
  const uint8_t *planes[4] = {info.out_planes[0], info.out_planes[1], info.out_planes[2], nullptr};
  const int strides[4] = {info.y_stride, info.uv_stride, info.uv_stride, 0};
  // Returning false here leaves the tile as plain background, and Make_Sheet counts it as failed.
  if (planes[0] == nullptr) return false;
  const int stride = sheet->width * 3;
  // The target points into the full sheet and advances by the sheet's stride, so each scaled row
  // lands under the last without an intermediate copy.
  uint8_t *targets[4] = {sheet->rgb.data() + static_cast<size_t>(t.y) * stride + t.x * 3, nullptr,
                         nullptr, nullptr};
  const int target_strides[4] = {stride, 0, 0, 0};
  return sws_scale(scale, planes, strides, 0, info.vertical_size, targets, target_strides) > 0;
}

}  // namespace

std::vector<int32_t> Sheet_Frames(int32_t total, int count) {
  std::vector<int32_t> frames;
  if (total <= 0 || count <= 0) return frames;
  // With fewer frames than tiles, n equals total and the formula below reduces to k, so each frame
  // appears once.
  const int64_t n = std::min<int64_t>(count, total);
  for (int64_t k = 0; k < n; ++k) {
    // Being 64-bit, k keeps the product from overflowing on long files. For total 100 and n 4 the
    // frames are 12, 37, 62 and 87.
    frames.push_back(static_cast<int32_t>((2 * k + 1) * total / (2 * n)));
  }
  return frames;
}

void Tile_Size(const tarvokInfo &info, int width, int columns, int *tile_width, int *tile_height) {
  *tile_width = Even(static_cast<double>(width - kMargin * (columns + 1)) / columns);
  int64_t sar_num = 0;
  int64_t sar_den = 0;
  Sample_Aspect(&info, &sar_num, &sar_den);
  double aspect = static_cast<double>(info.horizontal_size) / std::max(1, info.vertical_size);
  // Turns the ratio of stored pixels into the display ratio: 720/576 = 1.25 times 64/45 is 16/9.
  // With an unknown sample aspect the pixels count as square.
  if (sar_num > 0 && sar_den > 0) aspect *= static_cast<double>(sar_num) / sar_den;
  *tile_height = Even(*tile_width / aspect + 1);
}

std::string Tile_Caption(const Sheet_Tile &tile) {
  std::string text = "#" + std::to_string(tile.frame);
  // A frame without a time gets only its number as caption.
  if (tile.time < 0) return text;
  const int64_t ms = (tile.time + 13500) / 27000;  // rounded to the millisecond
  char time[32];
  std::snprintf(time, sizeof time, " %lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text + time;
}

bool Make_Sheet(tarvokInfo *info, int count, int width, Sheet *sheet, std::string *error,
                void (*on_failure)(const tarvokInfo &info, int32_t frame)) {
  const std::vector<int32_t> frames = Sheet_Frames(info->total_frames, count);
  if (frames.empty() || info->horizontal_size <= 0 || info->vertical_size <= 0) {
    *error = "the file has no frames to show";
    return false;
  }
  const int tiles = static_cast<int>(frames.size());
  // Ten tiles give ceil(3.16) = 4 columns and (10 + 3) / 4 = 3 rows, the last one partly filled.
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles))));
  const int rows = (tiles + columns - 1) / columns;
  int tile_width = 0;
  int tile_height = 0;
  Tile_Size(*info, width, columns, &tile_width, &tile_height);
  const int scale_text = Caption_Scale(tile_width);
  const int caption = kCaptionGap + kGlyphHeight * scale_text;
  sheet->width = width;
  sheet->height = kMargin + rows * (tile_height + caption + kMargin);
  // The buffer gets its final size before the loop, since Draw_Picture and Draw_Text write
  // straight into it.
  sheet->rgb.assign(static_cast<size_t>(sheet->width) * sheet->height * 3, kBackground);
  sheet->tiles.clear();

  // One context serves all tiles, because source and tile sizes stay the same throughout. The
  // source format is fixed, so the record must deliver I420.
  SwsContext *scale =
      sws_getContext(info->horizontal_size, info->vertical_size, AV_PIX_FMT_YUV420P, tile_width,
                     tile_height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (scale == nullptr) {
    *error = "cannot scale the pictures";
    return false;
  }
  const int *coefficients = sws_getCoefficients(Matrix_Of(*info));
  // Without this call libswscale would convert with its default matrix whatever the stream says.
  // The zeros select limited range and unchanged brightness; 1 << 16 is 1.0 in 16.16 fixed point,
  // for contrast and saturation.
  sws_setColorspaceDetails(scale, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
  int drawn = 0;
  for (int i = 0; i < tiles; ++i) {
    Sheet_Tile tile;
    tile.frame = frames[static_cast<size_t>(i)];
    tile.x = kMargin + (i % columns) * (tile_width + kMargin);
    tile.y = kMargin + (i / columns) * (tile_height + caption + kMargin);
    tile.width = tile_width;
    tile.height = tile_height;
    if (tarvokSeekFrame(info, tile.frame) == 0) {
      const tarvokFrameInfo &d = info->delivered;
      // Either time being negative leaves tile.time at -1, and the caption then omits it.
      if (d.time >= 0 && info->first_time >= 0) tile.time = d.time - info->first_time;
      tile.ok = Draw_Picture(scale, *info, sheet, tile);
    }
    // Reached after a failed seek and also when the seek worked but the drawing did not.
    if (!tile.ok && on_failure != nullptr) on_failure(*info, tile.frame);
    drawn += tile.ok ? 1 : 0;
    // The caption is cut at the tile's right edge.
    Draw_Text(sheet->rgb.data(), sheet->width * 3, tile.x + tile_width, sheet->height, tile.x,
              tile.y + tile_height + kCaptionGap, Tile_Caption(tile), scale_text, kText);
    sheet->tiles.push_back(tile);
  }
  sws_freeContext(scale);
  // On this path the sheet is already filled with background, captions and tile records, so the
  // return value, not the content, tells whether it is usable.
  if (drawn == 0) {
    *error = "no frame could be decoded";
    return false;
  }
  return true;
}
