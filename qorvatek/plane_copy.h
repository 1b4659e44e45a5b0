// Copies the rows of one picture plane between buffers of different strides.
#ifndef QORVATEK_PLANE_COPY_H
#define QORVATEK_PLANE_COPY_H

#include <cstdint>

namespace qorvatek {

// Copies height rows of width bytes; strides may be negative (bottom-up).
void Copy_Plane(uint8_t *dst, int32_t dst_stride, const uint8_t *src, int src_stride, int width,
                int height);

}  // namespace qorvatek

#endif
