// Field extractions per second on whole invoice texts as the PDF reader hands them over.
#include "field_extractor.h"
#include "invoice_texts.h"

#include <benchmark/benchmark.h>

namespace {

// An older-style VAT invoice (ruled grid, password block, goods lines), 817 characters.
const char *const OLD_STYLE_INVOICE = R"(发票代码:051002200211
四川增值税电子普通发票
统一发票监 发票号码:11221570
国 制
全 国家税务总局 章 开票日期: 2022 年 12 月 07日
机器编号: 661620006292 四川省税务局 校 验 码:82767 74769 12486 76664
名 称:中铁文化旅游投资集团有限公司 88*8*>/<<2*8+6*39/>8700>951
密
购
纳税人识别号:91520000MA6DKWDM90 049+-646745275<23>6635823-4
买 码
地 址、电 话: 25081300884314*5-+851>/8768
方
开户行及账号: 区 /95/46-+->2057133867->>0+68
货物或应税劳务、服务名称 规格型号 单位 数 量 单 价 金 额 税率 税 额
*文化办公用设备*ZKTeco/熵基科 JDF800 台 1 529.20 529.20 13% 68.80
技 JDF800-BS 动态人脸识别考勤机
指纹人脸混合毫秒级识别打卡机
*文化办公用设备*ZKTeco/熵基科 -8.87 13% -1.15
技 JDF800-BS 动态人脸识别考勤机
指纹人脸混合毫秒级识别打卡机
合 计 ¥520.33 ¥67.65
价税合计(大写) 伍佰捌拾柒圆玖角捌分 (小写)¥587.98
名 称:成都京东世纪贸易有限公司 订单号:256444361083
销 备
纳税人识别号:91510107698868804J
售
地 址、电 话:成都市武侯区武侯电商产业功能区管委会潮音路86号 950618
方 注
开户行及账号:招商银行股份有限公司北京青年路支行 128905056910903
收款人:王陆 复核:李思 开票人: 王梅 销售方:(章)
【购买方】中铁文化旅游投资集团有限公司
【价税合计金额】587.98
【销售方】成都京东世纪贸易有限公司)";

// The extractor is built before the timed loop, so only extract() is measured. The library calls
// this function once in each thread, so a two-thread run has two extractors and shares only the
// constant text.
void run(benchmark::State &state, const char *text) {
    const invoice_parser::InvoiceFieldExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extract(text));
    // One iteration is one whole text, so items per second reads as invoices per second; the
    // library adds up the counts of all threads.
    state.SetItemsProcessed(state.iterations());
}

void BM_ExtractOldStyleInvoice(benchmark::State &state) {
    run(state, OLD_STYLE_INVOICE);
}
void BM_ExtractDigitalInvoice(benchmark::State &state) {
    run(state, invoice_texts::DIGITAL_INVOICE);
}

} // namespace

// UseRealTime divides by wall-clock time, so the two-thread figure shows what a second thread
// really gains; dividing by CPU time would hide it.
BENCHMARK(BM_ExtractOldStyleInvoice)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_ExtractDigitalInvoice)->Threads(1)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
