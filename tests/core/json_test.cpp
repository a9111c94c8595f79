#include "core/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lumeroa::core {
namespace {

TEST(Json, ParseAllowsSurroundingSpaceButNothingAfterTheValue) {
  EXPECT_EQ(parse_json("  3 \n").value, Json(3));
  EXPECT_EQ(parse_json("\"eco\"").value, Json("eco"));
  for (std::string_view bad : {"3 4", "\"eco\" x", "", "{", "eco"}) {
    const auto result = parse_json(bad);
    EXPECT_FALSE(result.value) << bad;
    EXPECT_FALSE(result.error.empty()) << bad;
  }
}

TEST(Json, OrderedObjectsAndNullForms) {
  Json json = Json::object();
  json["zeta"] = 1;
  json["alpha"] = json_or_null(std::optional<std::string>());
  json["mid"] = finite_or_null(std::numeric_limits<double>::quiet_NaN());
  json["inf"] = finite_or_null(std::numeric_limits<double>::infinity());
  json["ok"] = finite_or_null(1.5);
  EXPECT_EQ(json.dump(), R"({"zeta":1,"alpha":null,"mid":null,"inf":null,"ok":1.5})");
}

}  // namespace
}  // namespace lumeroa::core
