// Refilling both lists of a real-time core routing page for 16 MADI boards in the extended mode
// (1024 rows a list), as the page does each time it is shown: the rows with their labels and
// the names of the page's tables, into the lists whose windows are open. Beside it, a plain
// QStandardItemModel in a QTableView per list, refilled with the same texts. Run the plain fill
// first (the default order): the page's run reports its time per refill as a ratio to it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/com/object.h"
#include "tarn/ui/pages/edit_list.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
namespace pages = tarn::ui::pages;

constexpr int kBoards = 16;
double g_plainNanoseconds = 0.0;

double NanosecondsPer(Clock::duration elapsed, benchmark::IterationCount iterations) {
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(iterations);
}

// The page with 16 MADI boards whose card pages are in the extended mode, names on every row.
struct Page {
    std::vector<ComPtr<Object<pages::CTarnDC2Page>>> madi;
    ComPtr<Object<pages::CTarnRTXPCMRoutingPage>> page;

    Page() {
        std::vector<IPropertyPage*> cards;
        for (int i = 0; i < kBoards; ++i) {
            ComPtr<Object<pages::CTarnDC2Page>> card;
            MakeObject<pages::CTarnDC2Page>(card, tarn::kernel::BoardPageArgs{});
            card->Controls().CheckRadioButton(pages::kMADIStandard, pages::kMADIExtended,
                                              pages::kMADIExtended);
            cards.push_back(static_cast<IVNPropertyPage*>(card.Get()));
            madi.push_back(card);
        }
        tarn::kernel::ManagerPageArgs args;
        args.boardCardPages = cards.data();
        args.boardCount = kBoards;
        MakeObject<pages::CTarnRTXPCMRoutingPage>(page, args);
        std::vector<pages::RtxBoardCard> boards(kBoards);
        for (int i = 0; i < kBoards; ++i) {
            boards[i].type = TarnDCT_MADI;
            boards[i].serial = 1000 + i;
        }
        page->UseBoards(boards);
        for (ULONG b = 0; b < kBoards; ++b)
            for (ULONG c = 0; c < 64; ++c) {
                const tarn::com::CLiveName name{static_cast<LONG>(b), u"Bank", u"Channel name"};
                page->Names(b).SetInputName(c, name);
                page->Names(b).SetOutputName(c, name);
            }
    }
};

void PlainTableView(benchmark::State& state) {
    Page source;
    source.page->RefreshLists();
    std::array<pages::CEditListCtrl*, 2> lists{&source.page->InputList(),
                                               &source.page->OutputList()};
    std::array<std::unique_ptr<QStandardItemModel>, 2> models;
    std::array<std::unique_ptr<QTableView>, 2> views;
    for (int l = 0; l < 2; ++l) {
        models[l] = std::make_unique<QStandardItemModel>();
        views[l] = std::make_unique<QTableView>();
        views[l]->setModel(models[l].get());
        views[l]->resize(700, 430);
        views[l]->show();
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (int l = 0; l < 2; ++l) {
            QStandardItemModel& model = *models[l];
            model.clear();
            const int rows = lists[l]->GetItemCount();
            model.setRowCount(rows);
            model.setColumnCount(5);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < 5; ++c)
                    model.setItem(
                        r, c,
                        new QStandardItem(QString::fromStdU16String(lists[l]->GetItemText(r, c))));
        }
        benchmark::DoNotOptimize(models[1]->rowCount());
    }
    g_plainNanoseconds = NanosecondsPer(Clock::now() - start, state.iterations());
}

void PageRefill(benchmark::State& state) {
    Page source;
    pages::CEditListWnd inputs(source.page->InputList());
    pages::CEditListWnd outputs(source.page->OutputList());
    for (QWidget* w : {static_cast<QWidget*>(&inputs), static_cast<QWidget*>(&outputs)}) {
        w->resize(700, 430);
        w->show();
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        source.page->RefreshLists();
        benchmark::DoNotOptimize(source.page->OutputList().GetItemCount());
    }
    const double mine = NanosecondsPer(Clock::now() - start, state.iterations());
    state.counters["rows_per_list"] = source.page->InputList().GetItemCount();
    state.counters["ns_per_refill"] = mine;
    if (g_plainNanoseconds > 0.0) state.counters["ratio_to_plain"] = mine / g_plainNanoseconds;
}

BENCHMARK(PlainTableView)->Unit(benchmark::kMillisecond);
BENCHMARK(PageRefill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
