#include "host/program/start_request.h"

#include <gtest/gtest.h>

namespace tremolynx {
namespace {

// The page opens for a user's start with "--open", never for a link's, whatever else is there.
TEST(StartRequest, OpensThePageForAUsersStartOnly) {
  const struct {
    QStringList arguments;
    bool opens;
  } cases[] = {
      {{}, false},
      {{"--open"}, true},
      {{"--open", "--open"}, true},
      {{"--open", "tremolynx://start"}, false},  // the desktop entry, for a link
      {{"TREMOLYNX:start", "--open"}, false},
      {{"tremolynx:"}, false},
      {{"--opened"}, false},
      {{"-open"}, false},
      {{"--open", "https://example.org/"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseStartRequest(c.arguments).OpensPage(), c.opens)
        << c.arguments.join(' ').toStdString();
}

TEST(StartRequest, ThePageIsServedOnTheLoopbackAddress) {
  EXPECT_EQ(PageAddress(17393).toString(), "http://127.0.0.1:17393/");
}

}  // namespace
}  // namespace tremolynx
