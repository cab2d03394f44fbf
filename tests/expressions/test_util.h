#pragma once
// Helpers of the expression tests: evaluate a text over the fake table and
// show the value as "type:value" so that a table of cases states both.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"
#include "tests/expressions/fake_table.h"

namespace kelmora::test {

inline std::string Show(const TxbExpValue& v) {
  char buf[64];
  switch (v.type) {
    case TxbExpType::kText: return "C:" + v.text;
    case TxbExpType::kNumber:
    case TxbExpType::kInteger:
      std::snprintf(buf, sizeof buf, "%.12g", v.number);
      return std::string(v.type == TxbExpType::kNumber ? "N:" : "I:") + buf;
    case TxbExpType::kDate:
      if (v.number >= kExpEmptyDate) return "D:empty";
      return "D:" + TxbDBFDate::DayToText(static_cast<int32_t>(v.number));
    case TxbExpType::kDateTime:
      std::snprintf(buf, sizeof buf, "%.6f", v.number);
      return std::string("T:") + buf;
    case TxbExpType::kBoolean: return v.logical ? "L:.T." : "L:.F.";
    case TxbExpType::kOther: return "O:" + v.text;
    default: return "none:" + std::to_string(static_cast<int>(v.type));
  }
}

// A fixture with the people table on record 1 and the default locale.
class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLocale(TxbLocaleSettings{});
    BuildPeople(table_);
    table_.Go(1);
    link_ = std::make_unique<TxbExpUserLink>(&table_);
  }
  void TearDown() override { SetEngineLocale(TxbLocaleSettings{}); }

  std::string Eval(const std::string& text, bool caseInsensitive = false) {
    TxbExpHandler h(link_.get(), "");
    h.setCaseInsensitive(caseInsensitive);
    h.SetExpression(text);
    TxbExpValue v;
    h.Evaluate(v);
    return Show(v);
  }
  // The message of the ExbTableExpression that parsing or evaluating raises.
  std::string Error(const std::string& text) {
    try {
      Eval(text);
    } catch (const ExbTableExpression& e) {
      return e.what();
    }
    return "(no error)";
  }

  FakeTable table_;
  std::unique_ptr<TxbExpUserLink> link_;
};

}  // namespace kelmora::test
