// An inline SVG chart of one test over the history of runs: its median in
// each run, the stretches and the change points where they began, the
// interval its last stable stretch predicts, and this run highlighted.
#ifndef QUENDA_REPORT_RENDER_TREND_CHART_H_
#define QUENDA_REPORT_RENDER_TREND_CHART_H_

#include <string>
#include <vector>

#include "report/model/report_model.h"

namespace quenda::report {

/// A <svg class="trend"> element: the runs across (the first and the last
/// named by their ids), the median in ms upwards; a rect.stretch per
/// stretch, a path.change-point (also .settings where the settings changed)
/// at each stretch's start, a rect.interval over the stretch the run was
/// judged against, a polyline.medians, a circle.run per run (up to a few
/// hundred) and a circle.current for this run, each with a tooltip. `runIds`
/// are the history's runs.
std::string trendChartSvg(const TestHistoryView& view, const std::vector<std::string>& runIds);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_TREND_CHART_H_
