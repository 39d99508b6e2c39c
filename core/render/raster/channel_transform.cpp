/*
 * Scales and shifts the alpha, red, green and blue of pixels, packed colours and gradient stops,
 * and folds two such transforms into one. Multipliers are fixed point with 256 as 1.0, and addends
 * are in channel units. The flags record which kinds of term differ from identity, and the apply
 * methods and concat trust them for their shortcuts, so code that writes the terms directly must
 * call updateFlags afterwards.
 */
#include "core/render/raster/channel_transform.h"

namespace {

int clampChannel(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Terms are stored as 16-bit values; larger results wrap.
int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// Clamping comes last, after the addend: 200 with multiplier 384 and addend -60 gives 300 - 60 =
// 240, not 195.
int transformChannel(int value, int multiplier, int addend) {
  return clampChannel(addend + ((value * multiplier) >> 8));
}

int offsetChannel(int value, int addend) { return clampChannel(value + addend); }

void ChannelTransform::setIdentity() {
  flags = 0;
  alphaMultiplier = redMultiplier = greenMultiplier = blueMultiplier = 256;
  alphaAddend = redAddend = greenAddend = blueAddend = 0;
}

// Starts from zero so that a bit disappears once its terms are back at identity, as when 128 and
// 512 combine to 256.
void ChannelTransform::updateFlags() {
  flags = 0;
  if (alphaMultiplier != 256 || redMultiplier != 256 || greenMultiplier != 256 || blueMultiplier != 256) {
    flags |= kHasMultiply;
  }
  if (alphaAddend != 0 || redAddend != 0 || greenAddend != 0 || blueAddend != 0) flags |= kHasAdd;
}

void ChannelTransform::applyToPixels(RasterPixel* pixels, int count) const {
  if (flags == 0) return;
  if (flags & kHasMultiply) {
    for (int i = 0; i < count; ++i) {
      RasterPixel& p = pixels[i];
      p.alpha = uint16_t(transformChannel(p.alpha, alphaMultiplier, alphaAddend));
      p.red = uint16_t(transformChannel(p.red, redMultiplier, redAddend));
      p.green = uint16_t(transformChannel(p.green, greenMultiplier, greenAddend));
      p.blue = uint16_t(transformChannel(p.blue, blueMultiplier, blueAddend));
    }
    return;
  }
  // Here all multipliers are 256, so a plain addition gives the same result.
  for (int i = 0; i < count; ++i) {
    RasterPixel& p = pixels[i];
    p.alpha = uint16_t(offsetChannel(p.alpha, alphaAddend));
    p.red = uint16_t(offsetChannel(p.red, redAddend));
    p.green = uint16_t(offsetChannel(p.green, greenAddend));
    p.blue = uint16_t(offsetChannel(p.blue, blueAddend));
  }
}

uint32_t ChannelTransform::applyToColor(uint32_t rgba) const {
  if (flags == 0) return rgba;
  const uint32_t r = uint32_t(transformChannel(int(rgba & 0xff), redMultiplier, redAddend));
  const uint32_t g = uint32_t(transformChannel(int((rgba >> 8) & 0xff), greenMultiplier, greenAddend));
  const uint32_t b = uint32_t(transformChannel(int((rgba >> 16) & 0xff), blueMultiplier, blueAddend));
  const uint32_t a = uint32_t(transformChannel(int(rgba >> 24), alphaMultiplier, alphaAddend));
  return r | g << 8 | b << 16 | a << 24;
}

void ChannelTransform::applyToGradient(GradientStops* stops) const {
  if (flags == 0) return;
  // Cuts the count in the caller's own structure, so the loop touches at most eight stops.
  if (stops->count > 8) stops->count = 8;
  for (int i = 0; i < stops->count; ++i) {
    uint8_t* c = stops->colors[i];
    c[0] = uint8_t(transformChannel(c[0], redMultiplier, redAddend));
    c[1] = uint8_t(transformChannel(c[1], greenMultiplier, greenAddend));
    c[2] = uint8_t(transformChannel(c[2], blueMultiplier, blueAddend));
    c[3] = uint8_t(transformChannel(c[3], alphaMultiplier, alphaAddend));
  }
}

// The result acts as if other ran first and this transform second. With multiplier 128 and addend
// 10 here, and 256 and 40 in other, the addend becomes 10 + 20 = 30: 100 turns into 50 + 30 = 80,
// the same as 140 halved plus 10. Nothing is clamped between the two steps, so results can differ
// where the first one would leave 0..255.
void ChannelTransform::concat(const ChannelTransform& other) {
  if (other.flags == 0) return;
  if (flags == 0) {
    *this = other;
    return;
  }
  auto combine = [](int16_t& multiplier, int16_t& addend, int16_t otherMultiplier, int16_t otherAddend) {
    // The addend needs the old multiplier, so it is computed before that is replaced.
    addend = wrap16(addend + ((int32_t(multiplier) * otherAddend) >> 8));
    multiplier = wrap16((int32_t(multiplier) * otherMultiplier) >> 8);
  };
  combine(alphaMultiplier, alphaAddend, other.alphaMultiplier, other.alphaAddend);
  combine(redMultiplier, redAddend, other.redMultiplier, other.redAddend);
  combine(greenMultiplier, greenAddend, other.greenMultiplier, other.greenAddend);
  combine(blueMultiplier, blueAddend, other.blueMultiplier, other.blueAddend);
  updateFlags();
}

// Flags are compared too, so stale flags make otherwise equal transforms differ.
bool ChannelTransform::equals(const ChannelTransform& other) const {
  return flags == other.flags && alphaMultiplier == other.alphaMultiplier &&
         alphaAddend == other.alphaAddend && redMultiplier == other.redMultiplier &&
         redAddend == other.redAddend && greenMultiplier == other.greenMultiplier &&
         greenAddend == other.greenAddend && blueMultiplier == other.blueMultiplier &&
         blueAddend == other.blueAddend;
}
