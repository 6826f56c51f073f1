/*
 * Plans the report's pages by counting table rows and draws nothing. make() adds the overview, the
 * chart pages and then each student's pages to one shared vector, in that order. It hands the
 * tables to flow_tables, which cuts them into blocks and starts new pages as room runs out.
 * cap_student_pages then shortens the end of that vector, so it has to run before the next
 * student's pages are added. Both helpers must be given the same head height, because a page does
 * not store it.
 */
#include "report/report_plan.h"

#include "report/motion_summary.h"

#include <algorithm>

namespace {

// A table still to be placed, with its full row count. A count of 0 still gives one block, for the
// title and heads.
struct PlanTable {
    ReportPlan::Table table;
    int rows;
};

// Lays the tables one after another from `page`, which has `used` rows taken, onto as many
// further pages (copies of `continued_page`) as they need.
void flow_tables(std::vector<ReportPlan::Page>& pages, ReportPlan::Page page, int used,
                 const std::vector<PlanTable>& tables, int student) {
    // Its block list stays empty, so each copy starts as a fresh page with all its rows free.
    ReportPlan::Page continued_page;
    continued_page.student = student;
    continued_page.continued = true;
    for (const PlanTable& t : tables) {
        int first = 0;
        bool starts = true;
        // The second condition lets an empty table through once; the break at the end of the body
        // then leaves the loop, as `first` would never advance.
        while (first < t.rows || (starts && t.rows == 0)) {
            // Title and heads take 2 rows, repeated heads 1. With 27 of 46 rows used, a table of
            // 40 rows gets 46 - 27 - 2 = 17 rows here and the other 23 on the next page.
            const int overhead = starts ? 2 : 1;
            // A table starts on a page only with its title, heads and at least one row.
            if (ReportPlan::PAGE_ROWS - used < overhead + std::min(1, t.rows - first)) {
                pages.push_back(std::move(page));
                page = continued_page;
                used = 0;
            }
            // After the check above at least one row fits whenever any are left, so each pass
            // makes progress and the loop ends.
            const int count = std::min(t.rows - first, ReportPlan::PAGE_ROWS - used - overhead);
            page.blocks.push_back(ReportPlan::Block{t.table, student, first, count, starts});
            used += overhead + count;
            first += count;
            starts = false;
            if (t.rows == 0) {
                break;
            }
        }
    }
    // The last page is added even without blocks, so an overview with no tables still gets its
    // page.
    pages.push_back(std::move(page));
}

// Rows of the page taken by its head and tables.
int used_rows(const ReportPlan::Page& page, int head_rows) {
    // Must count as flow_tables does: 2 rows of overhead where a table starts, 1 where it goes on,
    // and a head on the first page only.
    int used = page.continued ? 0 : head_rows;
    for (const ReportPlan::Block& block : page.blocks) {
        used += block.count + (block.starts_table ? 2 : 1);
    }
    return used;
}

// Cuts the student's pages from `first` on to MAX_STUDENT_PAGES, keeping a row of the last one
// for the note.
void cap_student_pages(std::vector<ReportPlan::Page>& pages, std::size_t first, int table_rows,
                       int head_rows) {
    if (pages.size() - first <= static_cast<std::size_t>(ReportPlan::MAX_STUDENT_PAGES)) {
        return;
    }
    pages.resize(first + ReportPlan::MAX_STUDENT_PAGES);
    ReportPlan::Page& last = pages.back();
    // A full last page gives up one row for the note. A block with a single row goes entirely, so
    // that no heads stand above nothing.
    if (used_rows(last, head_rows) >= ReportPlan::PAGE_ROWS && !last.blocks.empty()) {
        if (last.blocks.back().count > 1) {
            --last.blocks.back().count;
        } else {
            last.blocks.pop_back();
        }
    }
    // Counted after the trimming, so the row given up for the note is among the omitted. With 10
    // exams and 5000 items, the pages hold 10 + 5 rows, then 98 times 45, then 44, which is 4469,
    // and 541 are omitted.
    int shown = 0;
    for (std::size_t p = first; p < pages.size(); ++p) {
        for (const ReportPlan::Block& block : pages[p].blocks) {
            shown += block.count;
        }
    }
    last.omitted_rows = table_rows - shown;
}

}  // namespace

int ReportPlan::overview_head_rows(const ReportModel& model) {
    return OVERVIEW_HEAD_ROWS + (model.insertion_rows > 0 ? OVERVIEW_MOTION_ROWS : 0);
}

int ReportPlan::student_head_rows(const ReportModel::Student& student) {
    return STUDENT_HEAD_ROWS + (student.insertions > 0 ? STUDENT_MOTION_ROWS : 0);
}

ReportPlan ReportPlan::make(const ReportModel& model, const Triage::Thresholds& thresholds) {
    ReportPlan plan;
    Page overview;
    overview.overview = true;
    std::vector<PlanTable> overview_tables;
    if (model.insertion_rows > 0) {
        const auto flagged =
            static_cast<int>(MotionSummary::make(model, thresholds).flagged.size());
        // Unlike a student's tables, those of the overview are left out when they have no rows.
        if (flagged > 0) {
            overview_tables.push_back({Table::MOTION, flagged});
        }
    }
    if (!model.students.empty()) {
        overview_tables.push_back({Table::STUDENTS, static_cast<int>(model.students.size())});
    }
    flow_tables(plan.pages, overview, overview_head_rows(model), overview_tables, -1);
    Page charts;
    charts.charts = true;
    plan.pages.push_back(charts);
    if (model.insertion_rows > 0) {
        Page speeds;
        speeds.speeds = true;
        plan.pages.push_back(speeds);
    }
    for (std::size_t s = 0; s < model.students.size(); ++s) {
        const ReportModel::Student& student = model.students[s];
        Page first;
        first.student = static_cast<int>(s);
        // Taken before the student's pages are added, so the cap counts and cuts this student's
        // pages alone.
        const std::size_t first_page = plan.pages.size();
        const int exams = static_cast<int>(student.exams.size());
        const int items = static_cast<int>(student.entries.size());
        const int head_rows = student_head_rows(student);
        flow_tables(plan.pages, first, head_rows, {{Table::EXAMS, exams}, {Table::ITEMS, items}},
                    static_cast<int>(s));
        cap_student_pages(plan.pages, first_page, exams + items, head_rows);
    }
    return plan;
}
