// SPDX-License-Identifier: GPL-3.0-or-later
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

TEST(Json, TextReplacesBytesThatAreNotUtf8) {
  // A plain dump throws on these; the text form must not, or one odd file name would take
  // down the thread that reports it.
  const Json value = {{"path", std::string("/m/caf\xe9.mp4")}, {"ok", "é"}};
  EXPECT_THROW((void)value.dump(), Json::type_error);
  EXPECT_EQ(json_text(value), "{\"path\":\"/m/caf\xef\xbf\xbd.mp4\",\"ok\":\"é\"}");
}

}  // namespace
}  // namespace lumeroa::core
