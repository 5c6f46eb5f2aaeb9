// The theme: spacing and colour constants, the bold text style and the image
// files it names. The QML designs reach them through the singleton `Dvk`
// (property names are the constants' names in lower case, since QML
// properties cannot start with a capital).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <cstdint>

namespace dvk {

// A colour as hex RRGGBBAA.
struct Rgba {
    // The packed colour, red in the top byte and alpha in the lowest; a value built by rgba() is
    // stored exactly as written, so 0x00000011 holds red, green and blue 0 and alpha 0x11.
    std::uint32_t rgba;
    // Each accessor shifts its channel down to the low byte, and the cast to uint8_t drops every
    // higher bit, so no mask is needed; for 0x88FF88FF, r() is 0x88.
    constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(rgba >> 24); }
    // For 0x88FF88FF, rgba >> 16 is 0x88FF and the cast keeps only 0xFF.
    constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(rgba >> 16); }
    constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(rgba >> 8); }
    // Alpha already sits in the low byte, so the cast alone extracts it; for any value made by
    // rgb() it is 0xFF.
    constexpr std::uint8_t a() const { return static_cast<std::uint8_t>(rgba); }
    // Each channel arrives as 0 to 255, the integer range QColor takes; the constexpr constants
    // become QColor only when a Panel getter asks for one.
    QColor color() const { return QColor(r(), g(), b(), a()); }
};
// Opaque hex RRGGBB.
constexpr Rgba rgb(std::uint32_t hex) { return Rgba{(hex << 8) | 0xFFu}; }
// Unlike rgb(), which shifts six digits up one byte and ORs in 0xFF (rgb(0xECECEC) gives
// 0xECECECFF), this takes all eight digits unchanged, so alpha must be written out; a six-digit
// value here lands one byte too low.
constexpr Rgba rgba(std::uint32_t hex) { return Rgba{hex}; }

// Four edge insets in the order top, right, bottom, left; every SPACING_n constant below sets all
// four to the same value.
struct Spacing {
    double top, right, bottom, left;
};

// The point size handed to QFont::setPointSizeF in H2_TEXT_BOLD and read by QML as font_size_h2.
constexpr double FONT_SIZE_H2 = 9.5;

// The base step of the spacing scale; the other steps are multiples of it, giving 0, 8, 12 and 16,
// so changing this one value rescales all of them.
constexpr double SSPACING_1 = 4.0;
// Zero, written as a multiple so the whole scale stays tied to SSPACING_1.
constexpr double SSPACING_0 = 0 * SSPACING_1;
constexpr double SSPACING_2 = 2 * SSPACING_1;
constexpr double SSPACING_3 = 3 * SSPACING_1;
constexpr double SSPACING_4 = 4 * SSPACING_1;

// Uniform insets built from the scalar steps; SPACING_2, for example, is 8 on every side.
constexpr Spacing SPACING_0{SSPACING_0, SSPACING_0, SSPACING_0, SSPACING_0};
constexpr Spacing SPACING_1{SSPACING_1, SSPACING_1, SSPACING_1, SSPACING_1};
constexpr Spacing SPACING_2{SSPACING_2, SSPACING_2, SSPACING_2, SSPACING_2};
constexpr Spacing SPACING_3{SSPACING_3, SSPACING_3, SSPACING_3, SSPACING_3};
constexpr Spacing SPACING_4{SSPACING_4, SSPACING_4, SSPACING_4, SSPACING_4};

// Colour bytes all zero; the FULL entry is opaque because rgb() forces alpha 0xFF, while the
// numbered entries raise alpha from 0x00 through 0x11, 0x22, 0x44, 0x66 and 0xAA to 0xCC.
constexpr Rgba COLOR_DOWN_FULL = rgb(0x000000);
constexpr Rgba COLOR_DOWN_0 = rgba(0x00000000);
constexpr Rgba COLOR_DOWN_1 = rgba(0x00000011);
constexpr Rgba COLOR_DOWN_2 = rgba(0x00000022);
constexpr Rgba COLOR_DOWN_3 = rgba(0x00000044);
constexpr Rgba COLOR_DOWN_4 = rgba(0x00000066);
constexpr Rgba COLOR_DOWN_5 = rgba(0x000000AA);
constexpr Rgba COLOR_DOWN_6 = rgba(0x000000CC);

// Colour bytes all 0xFF with alpha rising from 0x00 to 0xCC; the FULL entry is written with rgba()
// and an explicit 0xFF alpha, which gives the same value rgb(0xFFFFFF) would.
constexpr Rgba COLOR_UP_0 = rgba(0xFFFFFF00);
constexpr Rgba COLOR_UP_1 = rgba(0xFFFFFF0A);
constexpr Rgba COLOR_UP_2 = rgba(0xFFFFFF10);
constexpr Rgba COLOR_UP_3 = rgba(0xFFFFFF30);
constexpr Rgba COLOR_UP_4 = rgba(0xFFFFFF40);
constexpr Rgba COLOR_UP_5 = rgba(0xFFFFFF66);
constexpr Rgba COLOR_UP_6 = rgba(0xFFFFFFCC);
constexpr Rgba COLOR_UP_FULL = rgba(0xFFFFFFFF);

// Written with rgba() and a trailing 0xFF, so these are opaque exactly like the rgb() entries that
// follow.
constexpr Rgba COLOR_ALERT = rgba(0xFF0000FF);
constexpr Rgba COLOR_OSC = rgba(0xFFFF99FF);
constexpr Rgba COLOR_ENV = rgb(0xF9A894);
constexpr Rgba COLOR_FILTER = rgb(0x88FF88);
constexpr Rgba COLOR_FX = rgb(0x99EEFF);
// Aliases copy the Rgba value at compile time, so COLOR_DEFAULT holds alpha 0xCC and follows any
// change to COLOR_UP_6; the VIZ and DIVIDER entries likewise follow their DOWN sources.
constexpr Rgba COLOR_DEFAULT = COLOR_UP_6;
constexpr Rgba COLOR_VIZ_1 = COLOR_DOWN_2;
constexpr Rgba COLOR_VIZ_2 = COLOR_DOWN_6;
constexpr Rgba COLOR_DIVIDER = COLOR_DOWN_5;
// All four bytes zero, so this colour's alpha is 0.
constexpr Rgba COLOR_A_FULL = rgba(0x00000000);
constexpr Rgba COLOR_BG = rgb(0xECECEC);
constexpr Rgba COLOR_BRAND = rgb(0x00CCFF);
constexpr Rgba COLOR_BRAND_DARK = rgb(0x0088CC);
constexpr Rgba COLOR_TEXT = rgb(0x888888);
constexpr Rgba COLOR_TEXT_LIGHT = rgb(0xCCCCCC);

// The toolkit's bold font at FONT_SIZE_H2.
QFont H2_TEXT_BOLD();

// Image files below the resource directory.
inline constexpr const char *ICO_CONNECTED = "icons/icon_connected.svg";
// Paths are relative to the resource directory and carry no scheme; Panel turns each into a
// QString with fromLatin1, so only Latin-1 characters come through unchanged.
inline constexpr const char *ICO_DISCONNECTED = "icons/icon_disconnected.svg";
inline constexpr const char *ICO_CONNECTING = "icons/icon_connecting.svg";
inline constexpr const char *ICO_SILENT = "icons/icon_silent.svg";
// Raster images sit in their own subdirectory beside the icons; the same relative-path rule
// applies.
inline constexpr const char *PNG_GIPHY = "pngs/giphy.png";
inline constexpr const char *PNG_MONKEY = "pngs/monkey.png";

// The QML face of the theme.
class Panel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double font_size_h2 READ font_size_h2 CONSTANT)
    Q_PROPERTY(double sspacing_0 READ sspacing_0 CONSTANT)
    Q_PROPERTY(double sspacing_1 READ sspacing_1 CONSTANT)
    Q_PROPERTY(double sspacing_2 READ sspacing_2 CONSTANT)
    Q_PROPERTY(double sspacing_3 READ sspacing_3 CONSTANT)
    Q_PROPERTY(double sspacing_4 READ sspacing_4 CONSTANT)
    Q_PROPERTY(double spacing_2 READ spacing_2 CONSTANT)
    Q_PROPERTY(QColor color_down_full READ color_down_full CONSTANT)
    Q_PROPERTY(QColor color_down_0 READ color_down_0 CONSTANT)
    Q_PROPERTY(QColor color_down_1 READ color_down_1 CONSTANT)
    Q_PROPERTY(QColor color_down_2 READ color_down_2 CONSTANT)
    Q_PROPERTY(QColor color_down_3 READ color_down_3 CONSTANT)
    Q_PROPERTY(QColor color_down_4 READ color_down_4 CONSTANT)
    Q_PROPERTY(QColor color_down_5 READ color_down_5 CONSTANT)
    Q_PROPERTY(QColor color_down_6 READ color_down_6 CONSTANT)
    Q_PROPERTY(QColor color_up_0 READ color_up_0 CONSTANT)
    Q_PROPERTY(QColor color_up_1 READ color_up_1 CONSTANT)
    Q_PROPERTY(QColor color_up_2 READ color_up_2 CONSTANT)
    Q_PROPERTY(QColor color_up_3 READ color_up_3 CONSTANT)
    Q_PROPERTY(QColor color_up_4 READ color_up_4 CONSTANT)
    Q_PROPERTY(QColor color_up_5 READ color_up_5 CONSTANT)
    Q_PROPERTY(QColor color_up_6 READ color_up_6 CONSTANT)
    Q_PROPERTY(QColor color_up_full READ color_up_full CONSTANT)
    Q_PROPERTY(QColor color_alert READ color_alert CONSTANT)
    Q_PROPERTY(QColor color_osc READ color_osc CONSTANT)
    Q_PROPERTY(QColor color_env READ color_env CONSTANT)
    Q_PROPERTY(QColor color_filter READ color_filter CONSTANT)
    Q_PROPERTY(QColor color_fx READ color_fx CONSTANT)
    Q_PROPERTY(QColor color_default READ color_default CONSTANT)
    Q_PROPERTY(QColor color_viz_1 READ color_viz_1 CONSTANT)
    Q_PROPERTY(QColor color_viz_2 READ color_viz_2 CONSTANT)
    Q_PROPERTY(QColor color_divider READ color_divider CONSTANT)
    Q_PROPERTY(QColor color_a_full READ color_a_full CONSTANT)
    Q_PROPERTY(QColor color_bg READ color_bg CONSTANT)
    Q_PROPERTY(QColor color_brand READ color_brand CONSTANT)
    Q_PROPERTY(QColor color_brand_dark READ color_brand_dark CONSTANT)
    Q_PROPERTY(QColor color_text READ color_text CONSTANT)
    Q_PROPERTY(QColor color_text_light READ color_text_light CONSTANT)
    Q_PROPERTY(QFont h2_text_bold READ h2_text_bold CONSTANT)
    Q_PROPERTY(QString ico_connected READ ico_connected CONSTANT)
    Q_PROPERTY(QString ico_disconnected READ ico_disconnected CONSTANT)
    Q_PROPERTY(QString ico_connecting READ ico_connecting CONSTANT)
    Q_PROPERTY(QString ico_silent READ ico_silent CONSTANT)
    Q_PROPERTY(QString png_giphy READ png_giphy CONSTANT)
    Q_PROPERTY(QString png_monkey READ png_monkey CONSTANT)

public:
    // Every getter returns a value fixed at compile time, which is what the CONSTANT properties
    // promise: QML reads each once and no change signal exists or is needed.
    double font_size_h2() const { return FONT_SIZE_H2; }
    double sspacing_0() const { return SSPACING_0; }
    double sspacing_1() const { return SSPACING_1; }
    double sspacing_2() const { return SSPACING_2; }
    double sspacing_3() const { return SSPACING_3; }
    double sspacing_4() const { return SSPACING_4; }
    // Only the top inset is exposed, as a single number; because SPACING_2 is uniform this equals
    // 8, the same value as sspacing_2.
    double spacing_2() const { return SPACING_2.top; }
    // Each colour getter builds a new QColor from the packed value on every call through
    // Rgba::color().
    QColor color_down_full() const { return COLOR_DOWN_FULL.color(); }
    QColor color_down_0() const { return COLOR_DOWN_0.color(); }
    QColor color_down_1() const { return COLOR_DOWN_1.color(); }
    QColor color_down_2() const { return COLOR_DOWN_2.color(); }
    QColor color_down_3() const { return COLOR_DOWN_3.color(); }
    QColor color_down_4() const { return COLOR_DOWN_4.color(); }
    QColor color_down_5() const { return COLOR_DOWN_5.color(); }
    QColor color_down_6() const { return COLOR_DOWN_6.color(); }
    QColor color_up_0() const { return COLOR_UP_0.color(); }
    QColor color_up_1() const { return COLOR_UP_1.color(); }
    QColor color_up_2() const { return COLOR_UP_2.color(); }
    QColor color_up_3() const { return COLOR_UP_3.color(); }
    QColor color_up_4() const { return COLOR_UP_4.color(); }
    QColor color_up_5() const { return COLOR_UP_5.color(); }
    QColor color_up_6() const { return COLOR_UP_6.color(); }
    QColor color_up_full() const { return COLOR_UP_FULL.color(); }
    QColor color_alert() const { return COLOR_ALERT.color(); }
    QColor color_osc() const { return COLOR_OSC.color(); }
    QColor color_env() const { return COLOR_ENV.color(); }
    QColor color_filter() const { return COLOR_FILTER.color(); }
    QColor color_fx() const { return COLOR_FX.color(); }
    QColor color_default() const { return COLOR_DEFAULT.color(); }
    QColor color_viz_1() const { return COLOR_VIZ_1.color(); }
    QColor color_viz_2() const { return COLOR_VIZ_2.color(); }
    QColor color_divider() const { return COLOR_DIVIDER.color(); }
    QColor color_a_full() const { return COLOR_A_FULL.color(); }
    QColor color_bg() const { return COLOR_BG.color(); }
    QColor color_brand() const { return COLOR_BRAND.color(); }
    QColor color_brand_dark() const { return COLOR_BRAND_DARK.color(); }
    QColor color_text() const { return COLOR_TEXT.color(); }
    QColor color_text_light() const { return COLOR_TEXT_LIGHT.color(); }
    // Calls H2_TEXT_BOLD on each read, so a fresh QFont is built every time.
    QFont h2_text_bold() const { return H2_TEXT_BOLD(); }
    // fromLatin1 copies the constant path into a new QString on each read.
    QString ico_connected() const { return QString::fromLatin1(ICO_CONNECTED); }
    QString ico_disconnected() const { return QString::fromLatin1(ICO_DISCONNECTED); }
    QString ico_connecting() const { return QString::fromLatin1(ICO_CONNECTING); }
    QString ico_silent() const { return QString::fromLatin1(ICO_SILENT); }
    QString png_giphy() const { return QString::fromLatin1(PNG_GIPHY); }
    QString png_monkey() const { return QString::fromLatin1(PNG_MONKEY); }

    // Holds no state of its own, so every instance exposes the same values; the parent only
    // decides its lifetime.
    explicit Panel(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace dvk
