#include "results_folder.h"

#include <filesystem>
#include <sstream>

#include "plots.h"
#include "report.h"
#include "row.h"

namespace fgsim::sweep {

namespace {

namespace fs = std::filesystem;

const char *const kDefinitionFile = "sweep.json";
const char *const kRowsFile = "runs.csv";

// Written whole under a temporary name, then renamed over the old file.
bool write_whole(const fs::path &path, const std::string &text)
{
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

std::string read_whole(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw InputError(path.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string csv_text(const Definition &d, const RowLines &lines)
{
    std::string csv = csv_header(columns_of(d)) + "\n";
    for (const auto &[index, line] : lines) {
        csv += line + "\n";
    }
    return csv;
}

std::vector<Row> rows_in_order(const RowLines &lines, Columns columns)
{
    std::vector<Row> rows;
    for (const auto &[index, line] : lines) {
        rows.push_back(*parse_csv_line(line, columns));
    }
    return rows;
}

} // namespace

void start_folder(const std::string &folder, const Definition &d)
{
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path at(folder);
    if (error || !write_whole(at / kDefinitionFile, definition_json(d).dump(1) + "\n") ||
        !write_whole(at / kRowsFile, csv_header(columns_of(d)) + "\n")) {
        throw InputError("--out " + folder + ": cannot be written" +
                         (error ? ": " + error.message() : ""));
    }
}

Definition read_definition(const std::string &folder)
{
    const fs::path path = fs::path(folder) / kDefinitionFile;
    const nlohmann::json j = nlohmann::json::parse(read_whole(path), nullptr, false);
    return definition_from_json(j, path.string());
}

RowLines read_rows(const std::string &folder, const Definition &d)
{
    const fs::path path = fs::path(folder) / kRowsFile;
    std::istringstream text(read_whole(path));
    std::string line;
    if (!std::getline(text, line) || line != csv_header(columns_of(d))) {
        throw InputError(path.string() + ": does not start with the header of this sweep's rows");
    }
    const std::string image = d.image ? d.image->label() : "";
    RowLines rows;
    for (int number = 2; std::getline(text, line); ++number) {
        if (text.eof()) {
            break;  // no line feed: the sweep stopped while writing it
        }
        const std::optional<Row> row = parse_csv_line(line, columns_of(d));
        const auto index = row ? run_index(d, row->generator, row->seed, row->order_hz) : std::nullopt;
        if (!index || !in_shard(d.shard, *index) || row->image != image) {
            throw InputError(path.string() + ":" + std::to_string(number) +
                             ": not a row of this sweep");
        }
        rows.emplace(*index, line);
    }
    return rows;
}

void rewrite_rows(const std::string &folder, const Definition &d, const RowLines &rows)
{
    if (!write_whole(fs::path(folder) / kRowsFile, csv_text(d, rows))) {
        throw InputError(folder + ": cannot be written");
    }
}

RowAppender::RowAppender(const std::string &folder)
    : file_(fs::path(folder) / kRowsFile, std::ios::binary | std::ios::app)
{
}

void RowAppender::append(const std::string &line)
{
    file_ << line << '\n';
    file_.flush();
}

Results finish_folder(const std::string &folder, const Definition &d, const RowLines &lines,
                      std::ostream &out, std::ostream &err)
{
    const fs::path at(folder);
    const std::vector<Row> rows = rows_in_order(lines, columns_of(d));
    const std::vector<Group> groups = group_rows(d, rows);
    const std::string problem = draw_plots(folder, d, rows);
    if (!problem.empty()) {
        err << "fgsim: sweep: the plots are left out: " << problem << '\n';
    }
    const bool written =
        write_whole(at / kRowsFile, csv_text(d, lines)) &&
        write_whole(at / "summary.json", summary_json(d, groups).dump(2) + "\n") &&
        write_whole(at / "report.html", report_html(d, groups, problem.empty()));
    if (!written) {
        err << "fgsim: sweep: " << folder << ": cannot be written\n";
    }
    if (d.image) {
        out << "image: " << d.image->path << ", SHA-256 " << d.image->sha256 << '\n';
    }
    out << summary_table(groups);
    return {groups, written};
}

} // namespace fgsim::sweep
