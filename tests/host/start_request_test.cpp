#include "host/program/start_request.h"

#include <gtest/gtest.h>

namespace tremolynx {
namespace {

using Action = StartRequest::Action;

std::string Joined(const QStringList& arguments) {
  return ("[" + arguments.join("] [") + "]").toStdString();
}

// What a command line asks for: to run, and then whether the page opens (for a user's start with
// "--open", never for a link's), the help, the version, or nothing, as it cannot be read.
TEST(StartRequest, ReadsWhatTheCommandLineAsksFor) {
  const struct {
    QStringList arguments;
    Action action;
    bool opens = false;
  } cases[] = {
      {{}, Action::kRun},
      {{"--open"}, Action::kRun, true},
      {{"--open", "--open"}, Action::kRun, true},
      {{"--open", "tremolynx://start"}, Action::kRun},  // the desktop entry, for a link
      {{"TREMOLYNX:start", "--open"}, Action::kRun},
      {{"tremolynx:"}, Action::kRun},
      {{"tremolynx:a", "tremolynx:b"}, Action::kRun},
      {{"--open", ""}, Action::kRun, true},  // a launcher's empty %u
      // A single-dash word is a long option, as Qt's own are.
      {{"-open"}, Action::kRun, true},
      // Qt's options are left to Qt, with their values.
      {{"-platform", "offscreen", "--open"}, Action::kRun, true},
      {{"-style=fusion", "-reverse", "-display", ":1", "tremolynx:x"}, Action::kRun},
      {{"-h"}, Action::kPrintHelp},
      {{"--help"}, Action::kPrintHelp},
      {{"-help"}, Action::kPrintHelp},
      {{"--open", "--help", "tremolynx:x"}, Action::kPrintHelp},
      {{"--version", "--help"}, Action::kPrintHelp},
      {{"-v"}, Action::kPrintVersion},
      {{"--version"}, Action::kPrintVersion},
      {{"--open", "--version"}, Action::kPrintVersion},
      {{"--opened"}, Action::kRefuse},
      {{"-x"}, Action::kRefuse},
      {{"-hv"}, Action::kRefuse},
      {{"--help", "--bogus"}, Action::kRefuse},
      {{"--open=yes"}, Action::kRefuse},
      {{"-platform"}, Action::kRefuse},
      {{"https://example.org/"}, Action::kRefuse},
      {{"--open", "https://example.org/"}, Action::kRefuse},
      {{"--", "--open"}, Action::kRefuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    const StartRequest request = ParseStartRequest(c.arguments);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.OpensPage(), c.opens);
    EXPECT_EQ(request.text.isEmpty(), c.action == Action::kRun);
  }
}

// The help names every option, the link, each environment variable the program reads and the
// manual; a refusal says first what is wrong, then gives the same help.
TEST(StartRequest, TheHelpNamesTheOptionsTheEnvironmentAndTheManual) {
  const QString help = ParseStartRequest({"--help"}).text;
  EXPECT_TRUE(help.startsWith("Usage: tremolynx [options] [link]\n")) << help.toStdString();
  for (const char* part :
       {"-h, --help", "-v, --version", "--open", "link", "TREMOLYNX_BRIDGE_PORT", "else 17393",
        "TREMOLYNX_UPDATE_SERVER", "TREMOLYNX_UPDATE_PUBLIC_KEY", "-platform", "tremolynx(1)"})
    EXPECT_TRUE(help.contains(part)) << part;
  // Qt's options are mentioned, not listed one by one.
  EXPECT_FALSE(help.contains("stylesheet"));
  // It fits a terminal of 80 columns.
  for (const QString& line : help.split('\n')) EXPECT_LT(line.size(), 80) << line.toStdString();

  const struct {
    QStringList arguments;
    QString problem;
  } refusals[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"-platform"}, "Missing value after '-platform'."},
      {{"--open=1"}, "Unexpected value after '--open'."},
      {{"example.mid"}, "'example.mid' is neither an option nor a tremolynx: link."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(Joined(c.arguments));
    EXPECT_EQ(ParseStartRequest(c.arguments).text, "tremolynx: " + c.problem + "\n\n" + help);
  }
}

TEST(StartRequest, ThePageIsServedOnTheLoopbackAddress) {
  EXPECT_EQ(PageAddress(17393).toString(), "http://127.0.0.1:17393/");
}

}  // namespace
}  // namespace tremolynx
