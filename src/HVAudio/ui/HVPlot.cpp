/*
 * Builds the bare base plot, whose updateBuffer ignores its arguments.
 */
#include "HVAudio/ui/HVPlot.h"

HVPlot::HVPlot(QWidget* parent) : QWidget(parent) {}

HVPlot::~HVPlot() = default;

void HVPlot::updateBuffer(const float*, std::uint32_t) {}
