// Every bound the README and the manual pages give, against bounds.h: the
// values the shipped programs are built with. Each documented bound is
// read from a line of a known form (the table below); the README's table
// of bounds and the client's BOUNDS section hold no row that the table
// does not tie to the code, and the failure lines the client prints are
// quoted with the code's values wherever a document quotes them.

#include "bounds.h"
#include "placement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum e_kind { DURATION, RANGE, COUNT };

struct s_documented {
	const char *where; // a file under the source tree, or "" for every document
	const char *form;  // the line, as a regular expression; its groups hold the value
	e_kind kind;       // "5 s"; "5 to 6 s"; "64"
	long value;        // in ms for a duration, the lower end of a range
	long upper;        // the upper end of a range
};
typedef struct s_documented t_documented;

constexpr const char *k_duration = "([0-9]+) (ms|s|seconds?)\\b";
constexpr const char *k_range = "([0-9]+) to ([0-9]+) (ms|s|seconds?)\\b";

std::string form(const char *text)
{
	std::string out = text;
	for (const auto &[mark, regex] :
	     {std::pair<std::string, const char *>{"DURATION", k_duration},
	      {"RANGE", k_range},
	      {"COUNT", "([0-9]+)"}}) {
		for (size_t at; (at = out.find(mark)) != std::string::npos;)
			out.replace(at, mark.size(), regex);
	}
	return out;
}

const t_documented k_documented[] = {
        // The README's table of bounds, one row each.
        {"README.md", "\\| client: its turn and the first acknowledgement \\| DURATION \\|",
         DURATION, k_first_ack_ms, 0},
        {"README.md",
         "\\| client: a client ahead in the queue that shows no sign of life[^|]* \\| DURATION \\|",
         DURATION, k_pass_after_ms, 0},
        {"README.md", "\\| client: the lock directory's own lock[^|]* \\| DURATION \\|", DURATION,
         k_pass_after_ms, 0},
        {"README.md", "\\| client: each later acknowledgement \\| DURATION \\|", DURATION,
         k_bit_ack_ms, 0},
        // Two looks at most: the one after the server ended, and the one
        // before it that found it still there.
        {"README.md", "\\| client: a server that has ended \\| within DURATION \\|", DURATION,
         2 * k_alive_check_ms, 0},
        {"README.md",
         "\\| client: a server that has ended \\|[^|]*\\| once acknowledgements stop, it looks "
         "every DURATION",
         DURATION, k_alive_check_ms, 0},
        {"README.md", "\\| server: a sender that has ended mid-message \\| within DURATION \\|",
         DURATION, k_tick_ms, 0},
        {"README.md", "\\| server: a sender silent mid-message \\| RANGE \\|", RANGE, k_silence_ms,
         k_silence_ms + k_tick_ms},
        {"README.md", "\\| server: a waiting sender not yet served \\| DURATION \\|", DURATION,
         k_waiter_max_ms, 0},
        {"README.md", "remembers up to COUNT other senders", COUNT, k_waiters_max, 0},
        // The client's manual page, its BOUNDS section.
        {"man/client.1", "\\.It DURATION for the turn and the server's first answer", DURATION,
         k_first_ack_ms, 0},
        {"man/client.1", "\\.It DURATION for each later answer;", DURATION, k_bit_ack_ms, 0},
        {"man/client.1", "\\.It DURATION for each later answer; and after which a client ahead",
         DURATION, k_pass_after_ms, 0},
        {"man/client.1", "\\.It DURATION once answers stop coming", DURATION, k_alive_check_ms, 0},
        // The server's manual page.
        {"man/server.1", "Up to COUNT such senders are remembered, in order of arrival", COUNT,
         k_waiters_max, 0},
        {"man/server.1", "Up to COUNT such senders are remembered; when all of them still exist",
         COUNT, k_ignored_max, 0},
        {"man/server.1", "stays silent for DURATION, loses the server", DURATION, k_silence_ms, 0},
        {"man/server.1", "a silent one after RANGE", RANGE, k_silence_ms, k_silence_ms + k_tick_ms},
        {"man/server.1", "a waiting sender that has not been served after DURATION", DURATION,
         k_waiter_max_ms, 0},
        // Wherever a document quotes them: the client's failure lines, and
        // the wait of a client behind a silent sender.
        {"", "kept it for DURATION", DURATION, k_first_ack_ms, 0},
        {"", "kept a signal pending for DURATION", DURATION, k_first_ack_ms, 0},
        {"", "did not answer within DURATION", DURATION, k_first_ack_ms, 0},
        {"", "stopped answering for DURATION", DURATION, k_bit_ack_ms, 0},
        {"", "stopped for more than DURATION while it waited", DURATION, k_pass_after_ms, 0},
        {"", "lets go of a sender silent for DURATION", DURATION, k_silence_ms, 0},
        {"", "gets through within DURATION", DURATION, k_silence_ms + k_tick_ms, 0},
};

const char *const k_documents[] = {"README.md",      "man/client.1",    "man/server.1",
                                   "docs/design.md", "docs/testing.md", "docs/benchmark.md"};

std::string read_doc(const std::string &name)
{
	std::ifstream f(std::string(ZN_SOURCE_DIR) + "/" + name);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// A document's text with its lines joined, so that a form may run over
// the lines of a manual page.
std::string joined(std::string text)
{
	for (char &c : text)
		if (c == '\n')
			c = ' ';
	return text;
}

long in_ms(const std::string &number, const std::string &unit)
{
	long n = std::stol(number);
	return unit == "ms" ? n : n * 1000;
}

// Checks every match of one documented form in one document; how many.
int check(const t_documented &d, const std::string &doc, const std::string &text)
{
	int found = 0;
	std::regex re(form(d.form));
	for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m, found++) {
		const std::smatch &got = *m;
		SCOPED_TRACE(doc + ": \"" + got.str(0) + "\"");
		if (d.kind == COUNT)
			EXPECT_EQ(std::stol(got.str(1)), d.value);
		else if (d.kind == DURATION)
			EXPECT_EQ(in_ms(got.str(1), got.str(2)), d.value);
		else {
			EXPECT_EQ(in_ms(got.str(1), got.str(3)), d.value);
			EXPECT_EQ(in_ms(got.str(2), got.str(3)), d.upper);
		}
	}
	return found;
}

// The lines of a document from the first line that starts with from up
// to the next that starts with to.
std::vector<std::string> section(const std::string &text, const std::string &from,
                                 const std::string &to)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	bool on = false;
	for (std::string line; std::getline(in, line);) {
		if (on && line.starts_with(to))
			break;
		if (line.starts_with(from))
			on = true;
		else if (on)
			lines.push_back(line);
	}
	return lines;
}

// Whether some form of that document matches the line (for a manual
// page's .It, the line with its text after it).
bool tied(const std::string &doc, const std::string &line)
{
	for (const t_documented &d : k_documented)
		if (doc == d.where && std::regex_search(line, std::regex(form(d.form))))
			return true;
	return false;
}

} // namespace

TEST(Docs, EveryDocumentedBoundIsTheOneTheProgramsAreBuiltWith)
{
	for (const t_documented &d : k_documented) {
		SCOPED_TRACE(d.form);
		int found = 0;
		for (const char *doc : k_documents)
			if (d.where[0] == '\0' || d.where == std::string(doc))
				found += check(d, doc, joined(read_doc(doc)));
		if (d.where[0] != '\0') {
			EXPECT_GT(found, 0)
			        << d.where << " no longer has this line: keep it in this form, "
			        << "or change this table with it";
		}
	}
}

namespace {

// The numbers of the placement rules, by their names in placement.h, in
// the unit that docs/design.md gives them in.
struct s_number {
	const char *name;
	long value;
};
typedef struct s_number t_number;

const t_number k_numbers[] = {
        {"k_cpu_look_ms", k_cpu_look_ms},
        {"k_pair_busy_percent", k_pair_busy_percent},
        {"k_self_crowded_percent", k_self_crowded_percent},
        {"k_starved_percent", k_starved_percent},
        {"k_move_gap_first_ms", k_move_gap_first_ms},
        {"k_crowded_percent", k_crowded_percent},
        {"k_spin_us", k_spin_us},
        {"k_spin_preempted_us", k_spin_preempted_us},
        {"k_spin_signs_ms", k_spin_signs_ms},
        {"k_spin_rest_ms", k_spin_rest_ms},
        {"k_idle_window_ms", k_idle_window_ms},
        {"k_idle_busy_percent", k_idle_busy_percent},
        {"k_start_wait_us", k_start_wait_us},
        {"k_spin_first_look_ms", k_spin_first_look_ms},
        {"k_spin_look_ms", k_spin_look_ms},
        {"k_spin_wanted_percent", k_spin_wanted_percent},
        {"k_spin_wanted_looks", k_spin_wanted_looks},
        {"k_spin_pause_first_ms", k_spin_pause_first_ms},
        {"k_follow_look_ms", k_follow_look_ms},
};

const t_number *number_named(const std::string &name)
{
	for (const t_number &n : k_numbers)
		if (name == n.name)
			return &n;
	return nullptr;
}

// A number as design.md gives it: "300 µs", "10 %", "2".
long number_of(const std::string &text)
{
	return std::stol(text);
}

} // namespace

// Where they run: every number given as "`k_name` (value)", and the value
// column of each row of the table of what chose each number, is the one
// in placement.h; and every number there is given.
TEST(Docs, EveryPlacementNumberIsTheOneInTheCode)
{
	std::string design = read_doc("docs/design.md");
	std::vector<std::string> where = section(design, "## Where they run", "## ");
	std::string text;
	for (const std::string &line : where)
		text += line + "\n";
	std::set<std::string> given;
	std::regex inline_form("`(k_[a-z_]+)` \\(([0-9]+)[^)]*\\)");
	std::string joined_text = joined(text);
	for (std::sregex_iterator m(joined_text.begin(), joined_text.end(), inline_form), end;
	     m != end; ++m) {
		const t_number *n = number_named((*m)[1]);
		ASSERT_NE(n, nullptr) << "no such number in the code: " << (*m)[0];
		EXPECT_EQ(number_of((*m)[2]), n->value) << (*m)[0];
		given.insert(n->name);
	}
	std::regex row_form("^\\| [^|(]*\\(`(k_[a-z_]+)`\\)[^|]*\\| ([0-9]+)[^|]*\\|");
	for (const std::string &line : where) {
		std::smatch m;
		if (!std::regex_search(line, m, row_form))
			continue;
		const t_number *n = number_named(m[1]);
		ASSERT_NE(n, nullptr) << "no such number in the code: " << line;
		EXPECT_EQ(number_of(m[2]), n->value) << line;
		given.insert(n->name);
	}
	for (const t_number &n : k_numbers)
		EXPECT_TRUE(given.count(n.name)) << n.name << " is given nowhere in Where they run";
}

TEST(Docs, EveryRowOfTheBoundsTablesIsTiedToTheCode)
{
	std::string readme = read_doc("README.md");
	for (const std::string &row : section(readme, "## Bounds", "## ")) {
		if (row.starts_with("| client:") || row.starts_with("| server:")) {
			EXPECT_TRUE(tied("README.md", row))
			        << "a row no form ties to bounds.h: " << row;
		}
	}
	std::vector<std::string> bounds = section(read_doc("man/client.1"), ".Sh BOUNDS", ".Sh ");
	for (size_t i = 0; i < bounds.size(); i++) {
		if (bounds[i].starts_with(".It ")) {
			std::string item =
			        bounds[i] + (i + 1 < bounds.size() ? " " + bounds[i + 1] : "");
			EXPECT_TRUE(tied("man/client.1", item))
			        << "a bound no form ties to bounds.h: " << item;
		}
	}
}
