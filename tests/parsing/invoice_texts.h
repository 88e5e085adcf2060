#pragma once

// Whole invoice texts as the PDF reader hands them to the field extractor: page text, then
// the tagged lines. Shared by the extractor's tests and its benchmark.

namespace invoice_texts {

// A fully digital invoice (2024 layout), 380 characters; sample
// digital-normal-shanghai-xingqizhi-ride.pdf.
inline const char *const DIGITAL_INVOICE = R"(电子发票（普通发票）
发票号码：25317000002856389003
旅客运输服务
开票日期：2025年11月08日
购 名称：武汉物图科技有限公司 销 名称：上海行其智科技有限公司
买 售
方 方
信 统一社会信用代码/纳税人识别号：91420100MA7HTDC99N 信 统一社会信用代码/纳税人识别号：91310112MADT6AQ029
息 息
项目名称 单 价 数 量 金 额 税率/征收率 税 额
*运输服务*客运服务费 16.64 1 16.64 3% 0.50
合 计 ¥16.64 ¥0.50
出行人 有效身份证件号 出行日期 出发地 到达地 等级 交通工具类型
价税合计（大写） 壹拾柒圆壹角肆分 （小写）¥17.14
备
注
开票人:陈乐
【购买方】武汉物图科技有限公司
【销售方】上海行其智科技有限公司
【价税合计金额】17.14)";

} // namespace invoice_texts
