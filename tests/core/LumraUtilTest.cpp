#include <gtest/gtest.h>

#include "core/LumraUtil.h"

namespace lumra {
namespace {

TEST(LumraUtilTest, UserAgentDropsTheSpacesOfTheDisplayName) {
  // The bundle's display name is "Lumra Disk".
  std::string agent = LumraUtil::userAgent();
  EXPECT_EQ(agent, "LumraDisk/2.3.0 OfficialLumraIosSdk/230");
  EXPECT_EQ(agent.find(' '), agent.find(" OfficialLumraIosSdk/"));
  EXPECT_EQ(LumraUtil::userAgent(), agent);
}

}  // namespace
}  // namespace lumra
