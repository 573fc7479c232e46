#pragma once
// A waveform plot drawn with OpenGL (3.2 core profile): the buffer it was last given or a
// rolling history of buffer RMS values, as a line strip or, with fill, a triangle strip
// between the curve and the zero line. A display link redraws it at every screen refresh
// until pauseDrawing(); updates only load the points into the vertex buffer.
//
// The context exists once the widget is shown; points set before that are loaded when it is
// made. Every OpenGL call is made on the GUI thread with the widget's context current.

#include "HVAudio/HVAudioUtilities.h"
#include "HVAudio/ui/HVAudioDisplayLink.h"
#include "HVAudio/ui/HVPlot.h"

#include <QMatrix4x4>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>

#include <memory>

class QOpenGLShaderProgram;

class HVAudioPlotGL : public QOpenGLWidget, public HVAudioDisplayLinkDelegate {
    Q_OBJECT
public:
    static constexpr std::int32_t defaultRollingHistoryLength = kDefaultRollingHistoryLength;
    static constexpr std::int32_t maximumRollingHistoryLength = kMaximumRollingHistoryLength;
    static constexpr std::uint32_t maximumPointCount = 8192;

    struct Point {
        float x, y;
    };
    // The plot's record: points laid out for filling, the history, the points and their count,
    // and the OpenGL names of the vertex buffer and vertex array (0 before the context exists).
    struct Info {
        bool interpolated = false;
        HVAudioHistoryInfo* historyInfo = nullptr;
        Point* points = nullptr;
        std::uint32_t pointCount = 0;
        GLuint vertexBuffer = 0;
        GLuint vertexArray = 0;
    };

    explicit HVAudioPlotGL(QWidget* parent = nullptr);
    ~HVAudioPlotGL() override;

    // The surface format the plot asks for: 3.2 core profile, double buffered, 4 samples,
    // a 24-bit depth buffer, swap interval 1.
    static QSurfaceFormat surfaceFormat();

    // Appends the buffer's RMS to the history and loads the history (rolling plot) or the
    // buffer (buffer plot). Never redraws.
    void updateBuffer(const float* buffer, std::uint32_t bufferSize);
    // Without fill point i = (i, value i); with fill points 2i = (i, value i) and
    // 2i + 1 = (i, 0). The first and last points go to the zero line. At most 8192 points:
    // longer data keeps its first 8192 values (4096 with fill); 0 or less leaves no points.
    void setSampleData(const float* data, std::int32_t length);
    void clear();

    std::int32_t rollingHistoryLength() const;
    std::int32_t setRollingHistoryLength(std::int32_t length);

    void pauseDrawing();
    void resumeDrawing();

    QColor backgroundColor() const { return backgroundColor_; }
    // No colour clears to (0, 0, 0, 0). A transparent colour lets what lies under the plot
    // show through.
    void setBackgroundColor(const QColor& c);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    float gain() const { return gain_; }
    void setGain(float g) { gain_ = g; }
    std::int64_t plotType() const { return plotType_; }
    void setPlotType(std::int64_t t) { plotType_ = t; }
    bool shouldFill() const { return shouldFill_; }
    void setShouldFill(bool f) { shouldFill_ = f; }
    bool shouldMirror() const { return shouldMirror_; }
    void setShouldMirror(bool m) { shouldMirror_ = m; }

    void displayLinkNeedsDisplay(HVAudioDisplayLink* link) override;
    // Schedules a frame.
    void redraw();

    // The pure parts of drawing, for callers and tests that check the layout.
    // Lays out n values into out (room for 8192 points); returns the point count.
    static std::uint32_t layoutPoints(const float* data, std::int32_t length, bool fill, Point* out);
    // Maps sample x to (2 / S) x - 1 and y to gain y (S = count / 2 when interpolated);
    // mirrored turns y into -y as well.
    static QMatrix4x4 modelViewMatrix(std::uint32_t pointCount, bool interpolated, float gain, bool mirrored);

    const Info& info() const { return info_; }
    HVAudioDisplayLink* displayLink() const { return displayLink_.get(); }
    // Frames drawn and draw calls made so far (each frame draws once, or twice mirrored).
    int framesDrawn() const { return framesDrawn_; }
    int drawCalls() const { return drawCalls_; }
    // Points loaded into the vertex buffer by the last upload.
    std::uint32_t uploadedPointCount() const { return uploadedPointCount_; }
    // The colour the frame is cleared to, as four components.
    const float* clearColor() const { return clearColor_; }

protected:
    // A hook for subclasses; the plot itself sets nothing up here.
    virtual void setupPlot() {}
    void initializeGL() override;
    void paintGL() override;

private:
    void setup();
    void upload();
    void releaseGL();
    void redrawWithPoints(std::uint32_t pointCount, GLuint vertexBuffer, GLuint vertexArray, bool interpolated,
                          bool mirrored, float gain);

    Info info_;
    std::unique_ptr<HVAudioDisplayLink> displayLink_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLExtraFunctions* gl_ = nullptr;
    QMetaObject::Connection contextGone_;
    QColor backgroundColor_;
    QColor color_;
    float clearColor_[4] = {0, 0, 0, 0};
    float gain_ = 1.0f;
    std::int64_t plotType_ = HVPlot::Buffer;
    bool shouldFill_ = false;
    bool shouldMirror_ = false;
    int framesDrawn_ = 0;
    int drawCalls_ = 0;
    std::uint32_t uploadedPointCount_ = 0;
};
