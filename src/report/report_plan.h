// ReportPlan decides which page of the progress report shows what: the overview with the triage
// table of students, a page of the class's charts, then for each student a page with the
// learning curve and per-exam trend followed by the table of exams and the table of judged items.
// Where the exam record kept insertions, the overview also lists the students who insert much
// slower or more hesitantly than the class, a page shows the speed per item, and a student's
// page the speed per exam.
// Tables run on over as many pages as they need, their column heads repeated. Page space is counted
// in table rows, so the plan is plain arithmetic that the drawing follows and the tests can check.
#pragma once

#include "report/report_model.h"
#include "report/triage.h"

#include <vector>

class ReportPlan {
  public:
    // Table rows in the body of an A4 page; the charts take the room of the rows below.
    static constexpr int PAGE_ROWS = 46;
    static constexpr int OVERVIEW_HEAD_ROWS = 9;  // up to eight lines and a gap
    static constexpr int STUDENT_HEAD_ROWS = 27;
    // The class's insertions on the overview: their figures and the rule of who is flagged.
    static constexpr int OVERVIEW_MOTION_ROWS = 4;
    // The speed per exam under a student's trend, when the student has insertions.
    static constexpr int STUDENT_MOTION_ROWS = 12;
    // A student's pages end here, with a note, and the flat table has every row: years of
    // exams take a few dozen pages, while a wrong file of a million rows would take twenty
    // thousand.
    static constexpr int MAX_STUDENT_PAGES = 100;

    enum class Table { STUDENTS, EXAMS, ITEMS, MOTION };

    // Rows [first, first + count) of one table; a block that starts a table carries its title
    // line, every block its column heads.
    struct Block {
        Table table = Table::STUDENTS;
        int student = -1;
        int first = 0;
        int count = 0;
        bool starts_table = false;
    };

    struct Page {
        bool overview = false;   // the report's first page: summary and who needs help
        bool charts = false;     // the class's charts: pass rate per item, error distributions
        bool speeds = false;     // the class's insertion speed per item
        int student = -1;        // the student whose page this is, or -1 on the overview pages
        bool continued = false;  // a later page of the overview or of a student
        // On a student's last page: the rows of the student's tables left out for
        // MAX_STUDENT_PAGES, told in a line below the tables.
        int omitted_rows = 0;
        std::vector<Block> blocks;
    };

    std::vector<Page> pages;

    // Rows of the head of the overview, or of the student's first page.
    static int overview_head_rows(const ReportModel& model);
    static int student_head_rows(const ReportModel::Student& student);

    // `thresholds` decide who is listed as slow or hesitant.
    static ReportPlan make(const ReportModel& model, const Triage::Thresholds& thresholds = {});
};
