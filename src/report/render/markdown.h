// The report as GitHub-flavoured Markdown, for a CI job's step summary or a
// merge request's comment: the verdict with its reasons and notes, the
// failing tests with their findings, and the comparison with the baseline
// as a table. Long texts (diffs, samples) stay in the other outputs.
#ifndef QUENDA_REPORT_RENDER_MARKDOWN_H_
#define QUENDA_REPORT_RENDER_MARKDOWN_H_

#include <string>
#include <string_view>

#include "report/model/report_model.h"

namespace quenda::report {

/// The whole summary. Every text from the run files goes through
/// displayText and markdownText.
std::string renderMarkdown(const ReportModel& model);

/// `text` for a Markdown paragraph, list item or table cell: the characters
/// that would start markup are backslash-escaped, and <, >, & and ~ written
/// as entities, so that it shows as written.
std::string markdownText(std::string_view text);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_MARKDOWN_H_
