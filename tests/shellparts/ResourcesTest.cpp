// The drawn images are compiled in under :/velkin/ and have the sizes and
// the sixteen-colour palette the frame and the desktop entry rely on.
#include <QImage>

#include <gtest/gtest.h>

namespace {

bool HasOpaquePixel(const QImage& image, int x0, int width) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      if (qAlpha(image.pixel(x, y)) == 255) return true;
    }
  }
  return false;
}

TEST(Resources, ImagesLoadWithTheirSizesAndPalette) {
  struct Case {
    const char* path;
    int width;
    int height;
  };
  for (const Case& c : {Case{":/velkin/toolbar.png", 176, 15}, Case{":/velkin/app.png", 32, 32},
                        Case{":/velkin/exehdr.png", 32, 32}}) {
    SCOPED_TRACE(c.path);
    const QImage image(QString::fromLatin1(c.path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_LE(image.colorCount(), 16);
    // The background is transparent, so the images sit on any button face.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  }
}

TEST(Resources, EveryToolbarSlotHoldsADrawing) {
  const QImage toolbar(QStringLiteral(":/velkin/toolbar.png"));
  ASSERT_EQ(toolbar.width(), 176);
  for (int n = 0; n < 11; ++n) EXPECT_TRUE(HasOpaquePixel(toolbar, 16 * n, 16)) << "image " << n;
}

}  // namespace
