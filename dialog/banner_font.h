#pragma once
// Character height of the 12-point banner font at a vertical resolution of `pixelsPerInch`
// (negative: a character height, not a cell height).
inline int BannerFontHeight(int pixelsPerInch) {
    return (-12 * pixelsPerInch) / 72;
}
