// Draws the program's images and writes them as PNG files into the directory
// given on the command line:
//   toolbar.png  176 x 15, eleven 16 x 15 button images side by side
//   app.png      32 x 32, the application icon
//   exehdr.png   32 x 32, the document icon
//   app-16.png, app-48.png, app-64.png, app-128.png
//                the application icon at the sizes of the desktop's icon
//                theme: 64 and 128 enlarged pixel for pixel, 16 and 48
//                smoothly reduced (from 32 and from the icon tripled)
// Every image is a 16-entry palette image: the classic sixteen colours of
// the VGA and Windows palettes, except that magenta, which no drawing uses,
// stands for the transparent background. Drawn at build time, so no binary
// image is kept in the sources. Needs QtGui only and no display.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Palette indices, named after the one-letter codes of the pixel maps below.
enum Colour : int {
  kBlack = 0,     // K
  kMaroon = 1,    // r
  kGreen = 2,     // g
  kOlive = 3,     // o
  kNavy = 4,      // n
  kPurple = 5,    // p
  kTeal = 6,      // t
  kSilver = 7,    // s
  kGrey = 8,      // d
  kRed = 9,       // R
  kLime = 10,     // G
  kYellow = 11,   // Y
  kBlue = 12,     // B
  kClear = 13,    // .  (magenta in the classic palette)
  kAqua = 14,     // C
  kWhite = 15,    // W
};

QList<QRgb> Palette() {
  return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),     qRgb(128, 128, 0),
          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),   qRgb(192, 192, 192),
          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(255, 255, 0),
          qRgb(0, 0, 255),     qRgba(0, 0, 0, 0), qRgb(0, 255, 255),   qRgb(255, 255, 255)};
}

int CodeToIndex(char c) {
  switch (c) {
    case 'K': return kBlack;
    case 'r': return kMaroon;
    case 'g': return kGreen;
    case 'o': return kOlive;
    case 'n': return kNavy;
    case 'p': return kPurple;
    case 't': return kTeal;
    case 's': return kSilver;
    case 'd': return kGrey;
    case 'R': return kRed;
    case 'G': return kLime;
    case 'Y': return kYellow;
    case 'B': return kBlue;
    case '.': return kClear;
    case 'C': return kAqua;
    case 'W': return kWhite;
    default: return -1;
  }
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "make-images: %s\n", what);
  std::exit(1);
}

QImage NewImage(int width, int height) {
  QImage image(width, height, QImage::Format_Indexed8);
  image.setColorTable(Palette());
  image.fill(kClear);
  return image;
}

// Copies a pixel map (one string per row, one letter per pixel) into image
// at (x, y). A map of the wrong size or with an unknown letter is a mistake
// in this file, so it stops the build.
void Blit(QImage& image, int x, int y, const std::vector<const char*>& rows, int width, int height) {
  if (static_cast<int>(rows.size()) != height) Fail("pixel map has the wrong number of rows");
  for (int row = 0; row < height; ++row) {
    if (static_cast<int>(std::strlen(rows[row])) != width) Fail("pixel map row has the wrong length");
    for (int col = 0; col < width; ++col) {
      const int index = CodeToIndex(rows[row][col]);
      if (index < 0) Fail("pixel map holds an unknown colour letter");
      if (index != kClear) image.setPixel(x + col, y + row, static_cast<uint>(index));
    }
  }
}

// The eleven toolbar images, 16 x 15 each, in button order.
const std::vector<std::vector<const char*>>& ToolbarMaps() {
  static const std::vector<std::vector<const char*>> maps = {
      {// 0 blank page
       "................",
       "...KKKKKKKK.....",
       "...KWWWWWWKK....",
       "...KWWWWWWKWK...",
       "...KWWWWWWKWWK..",
       "...KWWWWWWKKKKK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KWWWWWWWWWdK.",
       "...KddddddddddK.",
       "...KKKKKKKKKKKK."},
      {// 1 opening folder
       "................",
       "................",
       "................",
       ".KKKK...........",
       "KYWYYK..........",
       "KWYYYYKKKKKK....",
       "KYYYYYYYYYYYK...",
       "KYYoKKKKKKKKKKKK",
       "KYoKYWYWYWYWYWK.",
       "KoKWYYYYYYYYYK..",
       "KKYYYYYYYYYYK...",
       "KKKKKKKKKKKK....",
       "................",
       "................",
       "................"},
      {// 2 diskette
       "................",
       ".KKKKKKKKKKKKKK.",
       ".KtKWWWWWWWWKtK.",
       ".KtKWWWWWWWWKtK.",
       ".KtKWddddddWKtK.",
       ".KtKWWWWWWWWKtK.",
       ".KtKWddddddWKtK.",
       ".KttKKKKKKKKttK.",
       ".KttttttttttttK.",
       ".KttKKKKKKKKttK.",
       ".KttKsssKKsKttK.",
       ".KttKsssKKsKttK.",
       ".KttKsssKKsKttK.",
       ".KKKKKKKKKKKKKK.",
       "................"},
      {// 3 scissors
       "................",
       "...K.......K....",
       "...Kd.....dK....",
       "....Kd...dK.....",
       "....KKd.dKK.....",
       ".....KKdKK......",
       "......KKK.......",
       "......nKn.......",
       ".....n...n......",
       "..nnnn...nnnn...",
       ".n...n...n...n..",
       ".n...n...n...n..",
       ".n...n...n...n..",
       "..nnn.....nnn...",
       "................"},
      {// 4 two pages
       ".KKKKKKKK.......",
       ".KWWWWWWK.......",
       ".KWddddWK.......",
       ".KWWWWWWK.......",
       ".KWddddWK.......",
       ".KWWWWWKKKKKKKK.",
       ".KWdddWKWWWWWWK.",
       ".KWWWWWKWddddWK.",
       ".KWdddWKWWWWWWK.",
       ".KWWWWWKWddddWK.",
       ".KKKKKKKWWWWWWK.",
       ".......KWddddWK.",
       ".......KWWWWWWK.",
       ".......KKKKKKKK.",
       "................"},
      {// 5 clipboard
       "......KKKK......",
       "..KKKKKssKKKKK..",
       "..KoKssssssKoK..",
       "..KoWWWWWWWWoK..",
       "..KoWddddddWoK..",
       "..KoWWWWWWWWoK..",
       "..KoWddddddWoK..",
       "..KoWWWWWWWWoK..",
       "..KoWddddddWoK..",
       "..KoWWWWWWWWoK..",
       "..KoWddddWWWoK..",
       "..KoWWWWWWWWoK..",
       "..KooooooooooK..",
       "..KKKKKKKKKKKK..",
       "................"},
      {// 6 binoculars
       "................",
       "...KKK...KKK....",
       "...KsK...KsK....",
       "..KKKKK.KKKKK...",
       "..KddsK.KddsK...",
       ".KKddsKKKddsKK..",
       ".KdddsKdKdddsK..",
       ".KdddsKKKdddsK..",
       ".KdddsK.KdddsK..",
       ".KKKKKK.KKKKKK..",
       ".KnCnnK.KnCnnK..",
       ".KnnnnK.KnnnnK..",
       ".KKKKKK.KKKKKK..",
       "................",
       "................"},
      {// 7 magnifying glass
       "................",
       "....KKKK........",
       "...KWWCCK.......",
       "..KWCCCCCK......",
       "..KWCCCCCK......",
       "..KCCCCCCK......",
       "..KCCCCCCK......",
       "...KCCCCKK......",
       "....KKKKKdK.....",
       ".........KdK....",
       "..........KdK...",
       "...........KdK..",
       "............KdK.",
       ".............KK.",
       "................"},
      {// 8 printer
       "................",
       "....KKKKKKKK....",
       "....KWWWWWWK....",
       "....KWddddWK....",
       "....KWWWWWWK....",
       "..KKKKKKKKKKKK..",
       ".KWWWWWWWWWWWsK.",
       ".KWssssssssssdK.",
       ".KWsssssssGGsdK.",
       ".KWssssssssssdK.",
       ".KddddddddddddK.",
       ".KKKKKKKKKKKKKK.",
       "...KWWWWWWWWK...",
       "...KKKKKKKKKK...",
       "................"},
      {// 9 question mark
       "................",
       ".....KKKKK......",
       "....KBBBBBK.....",
       "...KBBKKKBBK....",
       "...KBBK.KBBK....",
       "....KK.KBBK.....",
       "......KBBK......",
       ".....KBBK.......",
       ".....KBBK.......",
       "......KK........",
       "......KK........",
       ".....KBBK.......",
       ".....KBBK.......",
       "......KK........",
       "................"},
      {// 10 arrow with a question mark
       "................",
       "K.........KKK...",
       "KK.......KBBBK..",
       "KWK.....KBKKBBK.",
       "KWWK.....K.KBBK.",
       "KWWWK.....KBBK..",
       "KWWWWK...KBBK...",
       "KWWWWWK..KBBK...",
       "KWWWWWWK..KK....",
       "KWWWKKKK..KK....",
       "KWKKWK...KBBK...",
       "KK.KWK...KBBK...",
       "K...KWK...KK....",
       "....KWK.........",
       ".....K.........."},
  };
  return maps;
}

QImage Toolbar() {
  const auto& maps = ToolbarMaps();
  QImage image = NewImage(16 * static_cast<int>(maps.size()), 15);
  for (int n = 0; n < static_cast<int>(maps.size()); ++n) Blit(image, 16 * n, 0, maps[static_cast<std::size_t>(n)], 16, 15);
  return image;
}

// Draws with exact palette colours and no smoothing on an ARGB canvas, then
// maps every pixel back to its palette index (anything mostly transparent
// becomes the background).
class CCanvas {
 public:
  explicit CCanvas(int size) : m_image(size, size, QImage::Format_ARGB32) { m_image.fill(Qt::transparent); }

  QPainter& Painter() {
    if (!m_painter.isActive()) m_painter.begin(&m_image);
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    return m_painter;
  }
  void Fill(int x, int y, int w, int h, int colour) {
    Painter().fillRect(x, y, w, h, Rgb(colour));
  }
  void Pixel(int x, int y, int colour) { Fill(x, y, 1, 1, colour); }
  // A filled ellipse in fill with a one-pixel outline, inside the box.
  void Ellipse(int x, int y, int w, int h, int outline, int fill) {
    QPainter& p = Painter();
    p.setPen(QPen(Rgb(outline), 1));
    p.setBrush(Rgb(fill));
    p.drawEllipse(x, y, w - 1, h - 1);
  }
  void Polygon(const QList<QPoint>& points, int outline, int fill) {
    QPainter& p = Painter();
    p.setPen(QPen(Rgb(outline), 1));
    p.setBrush(Rgb(fill));
    p.drawPolygon(points);
  }
  void Line(int x0, int y0, int x1, int y1, int colour) {
    QPainter& p = Painter();
    p.setPen(QPen(Rgb(colour), 1));
    p.drawLine(x0, y0, x1, y1);
  }
  void Map(int x, int y, const std::vector<const char*>& rows) {
    m_painter.end();
    QImage layer = NewImage(m_image.width(), m_image.height());
    Blit(layer, x, y, rows, static_cast<int>(std::strlen(rows[0])), static_cast<int>(rows.size()));
    Painter().drawImage(0, 0, layer.convertToFormat(QImage::Format_ARGB32));
  }

  QImage Indexed() {
    if (m_painter.isActive()) m_painter.end();
    const QList<QRgb> palette = Palette();
    QImage out = NewImage(m_image.width(), m_image.height());
    for (int y = 0; y < m_image.height(); ++y) {
      for (int x = 0; x < m_image.width(); ++x) {
        const QRgb c = m_image.pixel(x, y);
        if (qAlpha(c) < 128) continue;
        int best = kBlack;
        int bestDistance = 1 << 30;
        for (int i = 0; i < palette.size(); ++i) {
          if (i == kClear) continue;
          const int dr = qRed(c) - qRed(palette[i]);
          const int dg = qGreen(c) - qGreen(palette[i]);
          const int db = qBlue(c) - qBlue(palette[i]);
          const int distance = dr * dr + dg * dg + db * db;
          if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
          }
        }
        out.setPixel(x, y, static_cast<uint>(best));
      }
    }
    return out;
  }

 private:
  static QColor Rgb(int colour) { return QColor::fromRgb(Palette()[colour]); }

  QImage m_image;
  QPainter m_painter;
};

// The application icon: a magnifying glass held over a module tile shaped
// like a puzzle piece.
QImage AppIcon() {
  CCanvas c(32);
  // The tile: a square with a knob on its right side and one below, so it
  // reads as one piece that fits with others.
  const QList<QPoint> tile = {{1, 1},   {21, 1},  {21, 4},  {22, 3},  {25, 3},  {26, 4},  {26, 8},
                              {25, 9},  {22, 9},  {21, 8},  {21, 21}, {11, 21}, {11, 22}, {10, 25},
                              {6, 25},  {5, 22},  {5, 21},  {1, 21}};
  c.Polygon(tile, kBlack, kTeal);
  // A lighter top and left edge and a darker bottom edge give it depth.
  c.Line(2, 2, 20, 2, kAqua);
  c.Line(2, 2, 2, 20, kAqua);
  c.Line(22, 4, 25, 4, kAqua);
  c.Line(2, 20, 10, 20, kNavy);
  c.Line(6, 24, 10, 24, kNavy);
  c.Line(25, 5, 25, 8, kNavy);
  // The handle, thick and dark, from the lens down to the lower right.
  for (int i = 0; i < 7; ++i) {
    c.Fill(23 + i, 23 + i, 3, 2, kMaroon);
    c.Pixel(23 + i, 25 + i, kBlack);
    c.Pixel(26 + i, 23 + i, kBlack);
  }
  c.Fill(29, 29, 2, 2, kBlack);
  c.Pixel(30, 28, kBlack);
  c.Pixel(28, 30, kBlack);
  // The lens: a glass disc with a silver rim, over the tile's lower right.
  c.Ellipse(10, 10, 17, 17, kBlack, kSilver);
  c.Ellipse(12, 12, 13, 13, kGrey, kAqua);
  c.Map(14, 14, {"..WW.",
                 ".WW..",
                 "WW...",
                 "W...."});
  return c.Indexed();
}

// The document icon: a sheet of paper with a folded lower-right corner, grey
// ruled lines and the red letters EXE at the top.
QImage DocumentIcon() {
  CCanvas c(32);
  // The sheet, less the folded corner, with a shadow on its right.
  const QList<QPoint> sheet = {{5, 1}, {26, 1}, {26, 23}, {20, 29}, {5, 29}};
  c.Polygon(sheet, kBlack, kWhite);
  c.Line(27, 2, 27, 22, kGrey);
  c.Line(19, 30, 6, 30, kGrey);
  // The fold: the turned-up corner, in silver with a dark crease.
  c.Polygon({{20, 23}, {26, 23}, {20, 29}}, kBlack, kSilver);
  // The letters, three 5 x 7 glyphs in red.
  c.Map(8, 3, {"RRRRR.R...R.RRRRR",
               "RRRRR.RR.RR.RRRRR",
               "RR.....RRR..RR...",
               "RRRR....R...RRRR.",
               "RR.....RRR..RR...",
               "RRRRR.RR.RR.RRRRR",
               "RRRRR.R...R.RRRRR"});
  // Ruled lines of text, shorter where the fold cuts the sheet.
  const int widths[] = {16, 12, 17, 14, 11, 16, 9};
  for (int i = 0; i < 7; ++i) {
    const int y = 13 + 2 * i;
    int width = widths[i];
    if (y >= 22 && 8 + width > 18) width = 18 - 8;
    c.Line(8, y, 8 + width - 1, y, kGrey);
  }
  return c.Indexed();
}

bool Save(const QImage& image, const QString& dir, const char* name) {
  const QString path = dir + u'/' + QLatin1String(name);
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "make-images: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-images OUTPUT-DIRECTORY\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "make-images: cannot create %s\n", argv[1]);
    return 1;
  }
  const QImage app = AppIcon();
  const auto enlarged = [&](int size) { return app.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation); };
  const auto reduced = [](const QImage& from, int size) {
    return from.convertToFormat(QImage::Format_ARGB32)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  const bool ok = Save(Toolbar(), dir, "toolbar.png") && Save(app, dir, "app.png") &&
                  Save(reduced(app, 16), dir, "app-16.png") && Save(reduced(enlarged(96), 48), dir, "app-48.png") &&
                  Save(enlarged(64), dir, "app-64.png") && Save(enlarged(128), dir, "app-128.png") &&
                  Save(DocumentIcon(), dir, "exehdr.png");
  return ok ? 0 : 1;
}
