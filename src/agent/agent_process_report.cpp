/*
 * Carries the end of a short-lived agent process from its exit callback to the coroutine that
 * closes it, and turns it into text for the user. The callback fills a one-shot channel,
 * close_agent_process ends the process and then receives from that channel, and
 * agent_operation_failure joins the operation's own failure with the report.
 */
#include "agent/agent_process_report.hpp"

#include "json_process/agent_answer.hpp"
#include "json_process/unicode_space.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {

ExitCallback send_exit_report(ExitReportSender sender) {
  // Behind a shared pointer the sender can be used from the lambda's const call operator, and the
  // lambda can be copied even if the sender cannot.
  auto shared = std::make_shared<ExitReportSender>(std::move(sender));
  return [shared](ExitOutcome outcome, std::string diagnostics) {
    shared->send(ExitReport{std::move(outcome), std::move(diagnostics)});
  };
}

namespace {

Task<AgentAnswer> refusal_answer(std::string refusal) {
  co_return AgentAnswer::error(agent_error_object(-32601, std::move(refusal)));
}

}  // namespace

RequestHandler refuse_agent_requests(std::string refusal) {
  // The handler hands back a task that owns its own copy of the text, so the
  // answer does not depend on the handler outliving it.
  return [refusal = std::move(refusal)](nlohmann::json) { return refusal_answer(refusal); };
}

std::optional<std::string> agent_operation_failure(const std::optional<Error>& failure,
                                                   const std::optional<ExitReport>& report) {
  if (!report) {
    if (failure) return failure->display();
    return std::nullopt;
  }
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (!text.empty()) text += "\n\n";
    text += part;
  };
  if (failure) add(failure->message());
  if (const auto* closing = std::get_if<Error>(&report->outcome)) {
    add("Could not close the agent process. " + closing->message());
  }
  // Tested before the diagnostics are added, so that output from an agent that succeeded and
  // closed properly is not shown as a failure.
  if (text.empty()) return std::nullopt;
  // The trimmed view below points into this string, which must therefore stay a named local until
  // the text is built.
  const std::string diagnostics = utf8_lossy(report->diagnostics);
  const std::string_view trimmed = trim_unicode_space(diagnostics);
  if (!trimmed.empty()) add("Agent diagnostics:\n" + std::string(trimmed));
  return text;
}

Task<std::optional<ExitReport>> close_agent_process(std::shared_ptr<JsonProcess>& slot,
                                                    ExitReportReceiver receiver) {
  // The slot is emptied before the first suspension, so code that runs during the wait finds no
  // process there to end a second time. An empty slot goes straight to the receiver.
  if (auto process = std::move(slot)) {
    slot.reset();
    auto cleanup = terminate(*process);
    co_await cleanup.wait();
  }
  co_return co_await receiver.receive();
}

}  // namespace tidewharf
