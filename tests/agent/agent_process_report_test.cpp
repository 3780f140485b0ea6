/*
 * Checks how agent_operation_failure joins an operation's failure and the agent process's exit
 * report into one text, or into none when neither went wrong. Each row of the table gives the two
 * optional inputs and the exact text expected. The two helpers build the two kinds of report: one
 * that holds an exit status, one that holds an error from closing the process.
 */
#include "agent/agent_process_report.hpp"

#include <gtest/gtest.h>

namespace tidewharf::agent_process_report_test {
namespace {

ExitReport clean(std::string diagnostics) { return ExitReport{ExitStatus{1, 0}, std::move(diagnostics)}; }
ExitReport broken(std::string diagnostics) {
  return ExitReport{Error("The process wrote invalid JSON to standard output."), std::move(diagnostics)};
}

TEST(AgentOperationFailure, ComposesParagraphs) {
  const Error failed = Error("Listing broke.").caused_by(Error("deep cause"));
  struct Case {
    const char* name;
    std::optional<Error> failure;
    std::optional<ExitReport> report;
    std::optional<std::string> expected;
  };
  // The no-break space in the trimmed row shows that trimming goes beyond ASCII white space.
  // Diagnostics alone do not make a failure: "noise" yields nothing after a success.
  const std::vector<Case> cases = {
      {"no report, success", std::nullopt, std::nullopt, std::nullopt},
      {"no report keeps causes", failed, std::nullopt, "Listing broke.: deep cause"},
      {"clean close, success hides diagnostics", std::nullopt, clean("noise"), std::nullopt},
      {"failure with report drops causes", failed, clean(""), "Listing broke."},
      {"trimmed diagnostics", failed, clean("\r\n\u00a0 tail text \t\n"), "Listing broke.\n\nAgent diagnostics:\ntail text"},
      {"blank diagnostics", failed, clean(" \n\t "), "Listing broke."},
      {"closing failure after success", std::nullopt, broken("why\n"),
       "Could not close the agent process. The process wrote invalid JSON to standard output.\n\n"
       "Agent diagnostics:\nwhy"},
      {"both failures", failed, broken(""),
       "Listing broke.\n\nCould not close the agent process. The process wrote invalid JSON to standard output."},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_operation_failure(c.failure, c.report), c.expected) << c.name;
}

}  // namespace
}  // namespace tidewharf::agent_process_report_test
