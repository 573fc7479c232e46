/*
 * Draws sample values with OpenGL in two loosely coupled halves. updateBuffer and clear go through
 * setSampleData, which lays the values out as points in a CPU array and copies them into the
 * vertex buffer. The display link only schedules frames; paintGL then draws what the buffer holds,
 * scaled by a matrix. Both halves share info_, so its point count, fill layout and buffer contents
 * have to change together. The CPU array does not depend on the context, which lets initializeGL
 * fill a new buffer from it.
 */
#include "HVAudio/ui/HVAudioPlotGL.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>

#include <algorithm>

namespace {

const char* const kVertexShader = R"(#version 150 core
in vec2 position;
uniform mat4 modelViewMatrix;
void main() { gl_Position = modelViewMatrix * vec4(position, 0.0, 1.0); }
)";

// One constant colour for every fragment.
const char* const kFragmentShader = R"(#version 150 core
uniform vec4 color;
out vec4 fragColor;
void main() { fragColor = color; }
)";

// An invalid colour gives four zeros, alpha included, so "no colour" is fully transparent black.
void components(const QColor& c, float out[4])
{
    if (!c.isValid()) {
        std::fill(out, out + 4, 0.0f);
        return;
    }
    const QColor rgb = c.toRgb();
    out[0] = rgb.redF();
    out[1] = rgb.greenF();
    out[2] = rgb.blueF();
    out[3] = rgb.alphaF();
}

}  // namespace

// The shaders are written in GLSL 1.50, the language of OpenGL 3.2, so the version here cannot go
// lower without changing them.
QSurfaceFormat HVAudioPlotGL::surfaceFormat()
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 2);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setSamples(4);
    f.setDepthBufferSize(24);
    f.setSwapInterval(1);
    return f;
}

HVAudioPlotGL::HVAudioPlotGL(QWidget* parent) : QOpenGLWidget(parent)
{
    // The format has to be in place before the widget is first shown, because its context is made
    // from it.
    setFormat(surfaceFormat());
    setup();
}

HVAudioPlotGL::~HVAudioPlotGL()
{
    // The link goes first, so no tick reaches a plot that is being taken apart. The context signal
    // is cut next, as its handler uses members that are gone by the time the base class destroys
    // the context. gl_ is null if the plot never had a context.
    displayLink_.reset();
    disconnect(contextGone_);
    if (gl_) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
    HVAudioUtilities::freeHistoryInfo(info_.historyInfo);
    delete[] info_.points;
}

void HVAudioPlotGL::setup()
{
    // Before any data: the whole array on the zero line, each point at its own x.
    info_.points = new Point[maximumPointCount];
    for (std::uint32_t i = 0; i < maximumPointCount; ++i) info_.points[i] = Point{float(i), 0.0f};
    info_.pointCount = maximumPointCount;
    info_.historyInfo =
        HVAudioUtilities::historyInfoWithDefaultLength(defaultRollingHistoryLength, maximumRollingHistoryLength);
    gain_ = 1.0f;
    setBackgroundColor(QColor::fromRgbF(0.569f, 0.82f, 0.478f, 1.0f));
    setColor(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f));
    setupPlot();
    displayLink_ = HVAudioDisplayLink::displayLinkWithDelegate(this, screen());
    // Started last, once the points and the history that a frame or an update reads exist.
    displayLink_->start();
}

void HVAudioPlotGL::initializeGL()
{
    // A context made again (the widget moved to another window) starts from fresh names.
    releaseGL();
    // gl_ belongs to the context and doubles as the flag that the OpenGL objects exist.
    gl_ = context()->extraFunctions();
    disconnect(contextGone_);
    // The names can only be deleted while their context still lives, so they are released on this
    // signal; a later initializeGL builds new ones.
    contextGone_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });

    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    // Has to come before link() to take effect; redrawWithPoints feeds the points through
    // attribute 0.
    program_->bindAttributeLocation("position", 0);
    if (!program_->link()) qWarning("HVAudioPlotGL: shader link failed: %s", qPrintable(program_->log()));

    // The buffer is sized once for the most points there can be; uploads replace a prefix.
    gl_->glGenVertexArrays(1, &info_.vertexArray);
    gl_->glBindVertexArray(info_.vertexArray);
    gl_->glGenBuffers(1, &info_.vertexBuffer);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, info_.vertexBuffer);
    // Loads the whole array, including points set before there was a context. The full 8192 points
    // of 8 bytes are reserved, so no later upload can outgrow the buffer.
    gl_->glBufferData(GL_ARRAY_BUFFER, maximumPointCount * sizeof(Point), info_.points, GL_STREAM_DRAW);
    uploadedPointCount_ = info_.pointCount;
    gl_->glBindVertexArray(0);
}

// Needs the context current when gl_ is set. Clearing gl_ makes a second call return at once and
// turns upload and paintGL into no-ops.
void HVAudioPlotGL::releaseGL()
{
    if (!gl_) return;
    if (info_.vertexArray) gl_->glDeleteVertexArrays(1, &info_.vertexArray);
    if (info_.vertexBuffer) gl_->glDeleteBuffers(1, &info_.vertexBuffer);
    info_.vertexArray = 0;
    info_.vertexBuffer = 0;
    program_.reset();
    gl_ = nullptr;
}

// Without fill, values 0.5, 0.2, 0.3 become (0, 0), (1, 0.2), (2, 0). With fill each value takes
// two points, hence the limit of 4096 values, and the same data gives six: (0, 0), (0, 0), (1,
// 0.2), (1, 0), (2, 0.3), (2, 0). Null data or a negative length counts as no values.
std::uint32_t HVAudioPlotGL::layoutPoints(const float* data, std::int32_t length, bool fill, Point* out)
{
    const std::int32_t most = fill ? std::int32_t(maximumPointCount / 2) : std::int32_t(maximumPointCount);
    const std::uint32_t n = data ? static_cast<std::uint32_t>(std::clamp(length, 0, most)) : 0;
    std::uint32_t m = n;
    if (fill) {
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * i] = Point{float(i), data[i]};
            out[2 * i + 1] = Point{float(i), 0.0f};
        }
        m = 2 * n;
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = Point{float(i), data[i]};
    }
    if (m > 0) {
        out[m - 1].y = 0.0f;
        out[0].y = 0.0f;
    }
    return m;
}

// The call written last acts on a point first: mirror, then scale, then shift. For 512 plain
// points, or 1024 filled ones, x = 0 lands on -1, 256 on 0 and 511 on about 0.996. The minimum of
// 1 avoids dividing by zero when there are no points.
QMatrix4x4 HVAudioPlotGL::modelViewMatrix(std::uint32_t pointCount, bool interpolated, float gain, bool mirrored)
{
    const std::uint32_t samples = std::max<std::uint32_t>(interpolated ? pointCount / 2 : pointCount, 1);
    QMatrix4x4 m;
    m.translate(-1.0f, 0.0f, 0.0f);
    m.scale(2.0f / float(samples), gain, 1.0f);
    if (mirrored) m.rotate(180.0f, 1.0f, 0.0f, 0.0f);
    return m;
}

void HVAudioPlotGL::setSampleData(const float* data, std::int32_t length)
{
    info_.pointCount = layoutPoints(data, length, shouldFill_, info_.points);
    // Kept with the points, so that changing the fill setting does not alter how points already
    // laid out are drawn; it applies from the next data on.
    info_.interpolated = shouldFill_;
    upload();
}

void HVAudioPlotGL::upload()
{
    if (!gl_) return;  // no context yet: initializeGL loads the points
    makeCurrent();
    gl_->glBindVertexArray(info_.vertexArray);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, info_.vertexBuffer);
    // Replaces only the front of the buffer. Older points behind it stay there but are not drawn,
    // since the draw call stops at pointCount.
    gl_->glBufferSubData(GL_ARRAY_BUFFER, 0, info_.pointCount * sizeof(Point), info_.points);
    gl_->glBindVertexArray(0);
    uploadedPointCount_ = info_.pointCount;
    doneCurrent();
}

void HVAudioPlotGL::updateBuffer(const float* buffer, std::uint32_t bufferSize)
{
    // The history grows in a buffer plot too, so a switch to rolling has past values to show.
    HVAudioUtilities::appendBufferRMS(buffer, bufferSize, info_.historyInfo);
    if (plotType_ == HVPlot::Rolling) {
        setSampleData(info_.historyInfo->buffer, rollingHistoryLength());
    } else if (plotType_ == HVPlot::Buffer) {
        // Limiting the size while it is still unsigned keeps a huge one from turning negative in
        // the cast.
        setSampleData(buffer, static_cast<std::int32_t>(std::min<std::uint32_t>(bufferSize, maximumPointCount)));
    }
}

void HVAudioPlotGL::clear()
{
    const float zero = 0.0f;
    // One zero value makes a strip of one point, or two with fill, which is too short to draw a
    // line or a triangle, so only the background shows.
    setSampleData(&zero, 1);
    HVAudioUtilities::clearHistoryInfo(info_.historyInfo);
    redraw();
}

std::int32_t HVAudioPlotGL::rollingHistoryLength() const { return info_.historyInfo->length; }

std::int32_t HVAudioPlotGL::setRollingHistoryLength(std::int32_t length)
{
    // 10000 and -1 are both stored as 8192, so callers should use the returned length. The points
    // change at the next rolling update.
    info_.historyInfo->length = clampRollingHistoryLength(length);
    return info_.historyInfo->length;
}

void HVAudioPlotGL::pauseDrawing() { displayLink_->stop(); }

void HVAudioPlotGL::resumeDrawing() { displayLink_->start(); }

void HVAudioPlotGL::setBackgroundColor(const QColor& c)
{
    backgroundColor_ = c;
    components(c, clearColor_);
    // A see-through plot is composed over the widgets under it rather than over black.
    if (c.isValid() && c.alpha() == 0) setAttribute(Qt::WA_AlwaysStackOnTop);
    update();
}

void HVAudioPlotGL::setColor(const QColor& c)
{
    color_ = c;
    update();
}

void HVAudioPlotGL::displayLinkNeedsDisplay(HVAudioDisplayLink*) { redraw(); }

// Only asks Qt for a paint; several requests before the next one merge into a single frame.
void HVAudioPlotGL::redraw() { update(); }

void HVAudioPlotGL::paintGL()
{
    if (!gl_ || !program_) return;
    gl_->glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    redrawWithPoints(info_.pointCount, info_.vertexBuffer, info_.vertexArray, info_.interpolated, shouldMirror_, gain_);
    ++framesDrawn_;
}

void HVAudioPlotGL::redrawWithPoints(std::uint32_t pointCount, GLuint vertexBuffer, GLuint vertexArray,
                                     bool interpolated, bool mirrored, float gain)
{
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    // The clear comes before this test, so an empty plot still shows its background.
    if (pointCount == 0) return;
    float rgba[4];
    components(color_, rgba);
    program_->bind();
    program_->setUniformValue("color", QVector4D(rgba[0], rgba[1], rgba[2], rgba[3]));
    program_->setUniformValue("modelViewMatrix", modelViewMatrix(pointCount, interpolated, gain, false));
    gl_->glBindVertexArray(vertexArray);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl_->glEnableVertexAttribArray(0);
    gl_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Point), nullptr);
    const GLenum mode = interpolated ? GL_TRIANGLE_STRIP : GL_LINE_STRIP;
    gl_->glDrawArrays(mode, 0, GLsizei(pointCount));
    ++drawCalls_;
    // The mirror image reuses the loaded points with y negated, so it costs a second draw call but
    // no upload.
    if (mirrored) {
        program_->setUniformValue("modelViewMatrix", modelViewMatrix(pointCount, interpolated, gain, true));
        gl_->glDrawArrays(mode, 0, GLsizei(pointCount));
        ++drawCalls_;
    }
    gl_->glBindVertexArray(0);
    program_->release();
}
