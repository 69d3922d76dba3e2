// Waits for jobs, deployments and the pipelines of started jobs, and the
// Command subclasses that carry them. The polling itself is the kit's
// wait_for_condition, looked up in this module at each call.
#include "nxl_api/nxl_api.hpp"

#include <string>
#include <utility>
#include <vector>

namespace nxl {
namespace {

nb::object logger() { return mod->lookup(CV_ID("logger")); }

// --- Job and deployment waits ----------------------------------------------------

// The signatures of one kind of wait, from the name of the identifier and of
// the wanted status: the client's method (`<id>, <wanted>, timeout_sec=300`),
// the command's, which takes the identifier from its own response
// (`<wanted>, timeout_sec=300`), and the condition the client's method hands
// to wait_for_condition, bound to (client, wanted) (`_closure, <id>`).
template <cv::Lit Id, cv::Lit Wanted>
struct StatusWait {
    using CommandWait = cv::Method<Wanted + cv::Lit(", timeout_sec=300")>;
    using ClientWait = cv::Method<Id + cv::Lit(", ") + Wanted + cv::Lit(", timeout_sec=300")>;
    using Condition = cv::Function<cv::Lit("_closure, ") + Id>;
    static constexpr cv::Lit id = Id;
    static constexpr cv::Lit wanted = Wanted;
};
using JobStatus = StatusWait<"job_id", "status">;
using DeploymentStatuses = StatusWait<"deployment_id", "statuses">;

// What else tells the two client waits apart. Each holds the nested
// functions of its wait, created once at load: `condition` is bound to
// (client, wanted) per call, `failure` and `success` close over nothing.
struct Poll {
    const char* read;               // client method that reads the object
    std::vector<const char*> path;  // keys leading to the status in its JSON body
    const char* waiting;            // log text when the wait starts
    const char* seen;               // log text for each poll
    const char* reached;            // log text on success
    const char* error;              // error class for "INACTIVE_ERROR"
    const char* error_message;
    bool any_of;  // wanted is a list of statuses
    // Made at load from the texts above.
    nb::object read_name, error_name;
    std::vector<nb::object> keys;
    nb::object condition, failure, success;
};

// condition(<id>): one status read; true once the wanted status is seen.
template <class W>
nb::object poll_condition(const void* ctx, typename W::Condition::Args a) {
    const Poll& p = *static_cast<const Poll*>(ctx);
    nb::handle closure = a.template get<"_closure">(), id = a.template get<W::id>();
    nb::object client = cv::steal_or_throw(PySequence_GetItem(closure.ptr(), 0));
    nb::object wanted = cv::steal_or_throw(PySequence_GetItem(closure.ptr(), 1));
    nb::object command = cv::call_method_kw(client, p.read_name, {id});
    nb::object status = cv::response_json(cv::attr(command, CV_ID("response")));
    for (nb::handle key : p.keys)
        status = cv::getitem(status, key);
    cv::log(logger(), cv::Level::Debug, p.seen, id, status);
    if (cv::equals(status, CV_ID("INACTIVE_ERROR")))
        cv::raise_object(cv::call(mod->lookup(p.error_name), {nb::str(p.error_message)}));
    if (!p.any_of)
        return cv::steal_or_throw(PyObject_RichCompare(status.ptr(), wanted.ptr(), Py_EQ));
    int in = PySequence_Contains(wanted.ptr(), status.ptr());
    if (in < 0)
        throw nb::python_error();
    return nb::bool_(in != 0);
}

using Failure = cv::Function<"timeout">;
nb::object poll_failure(const void*, Failure::Args a) {
    nb::object message = format("Timed out after {} seconds while waiting for status.", {a.get<"timeout">()});
    cv::raise_object(cv::call(PyExc_Exception, {message}));
}

using Success = cv::Function<"time">;
nb::object poll_success(const void* ctx, Success::Args a) {
    cv::log(logger(), cv::Level::Debug, static_cast<const Poll*>(ctx)->reached, a.get<"time">());
    return nb::none();
}

// ApiClient.wait_for_job_status and wait_for_deployment_statuses.
template <class W>
nb::object client_wait(const void* ctx, typename W::ClientWait::Args a) {
    const Poll& p = *static_cast<const Poll*>(ctx);
    nb::handle self = a.self(), id = a.template get<W::id>(), wanted = a.template get<W::wanted>();
    nb::object condition = cv::steal_or_throw(PyMethod_New(p.condition.ptr(), nb::make_tuple(self, wanted).ptr()));
    cv::log(logger(), cv::Level::Debug, p.waiting, id, wanted);
    nb::dict condition_kwargs;
    condition_kwargs[W::id.text] = id;
    nb::handle names = CV_KW("condition", "condition_kwargs", "timeout", "failure", "success");
    cv::call(mod->lookup(CV_ID("wait_for_condition")),
             {condition, condition_kwargs, a.template get<"timeout_sec">(), p.failure, p.success}, names);
    return nb::none();
}

// The client's wait `wait_name`, its nested functions made now.
template <class W>
void add_client_wait(cv::ClassBuilder& cls, Poll p, const char* wait_name, const char* doc) {
    auto* poll = new Poll(std::move(p));  // kept for the life of the process
    poll->read_name = cv::intern(poll->read);
    poll->error_name = cv::intern(poll->error);
    for (const char* key : poll->path)
        poll->keys.push_back(cv::intern(key));
    std::string locals = std::string("ApiClient.") + wait_name + ".<locals>.";
    poll->condition = cv::make_function(*mod, cv::fn<poll_condition<W>>("condition", poll), locals + "condition");
    poll->failure = cv::make_function(*mod, cv::fn<poll_failure>("failure", poll), locals + "failure");
    poll->success = cv::make_function(*mod, cv::fn<poll_success>("success", poll), locals + "success");
    cls.method(cv::fn<client_wait<W>>(wait_name, poll, doc));
}

// Command waits: the identifier comes from the command's own response.
struct CommandWait {
    const char* client_wait;  // the client's wait it calls
    const char* id_key;       // key of the identifier in the response's JSON body
    // Made at load from the texts above.
    nb::object wait_name, key_name;
};

template <class W>
nb::object command_wait(const void* ctx, typename W::CommandWait::Args a) {
    const CommandWait& w = *static_cast<const CommandWait*>(ctx);
    nb::handle self = a.self();
    nb::object wait = cv::attr(cv::attr(self, CV_ID("api_client")), w.wait_name);
    nb::object id = cv::getitem(cv::response_json(cv::attr(self, CV_ID("response"))), w.key_name);
    cv::call(wait, {id, a.template get<W::wanted>(), a.template get<"timeout_sec">()});
    return nb::none();
}

// The command's wait `name`.
template <class W>
void add_command_wait(cv::ClassBuilder& cls, CommandWait w, const char* name, const char* doc) {
    auto* wait = new CommandWait(std::move(w));  // kept for the life of the process
    wait->wait_name = cv::intern(wait->client_wait);
    wait->key_name = cv::intern(wait->id_key);
    cls.method(cv::fn<command_wait<W>>(name, wait, doc));
}

nb::object full_auth_token(const void*, SelfOnly::Args a) {
    nb::object components = cv::response_json(cv::attr(a.self(), CV_ID("response")));
    nb::object zero = nb::int_(0);
    return cv::getitem(cv::getitem(components, zero), CV_ID("fullAuthToken"));
}

// --- Started-jobs wait ----------------------------------------------------------

struct StartedJobs {
    nb::object status_error;  // pipeline status -> name of the frw_api error class
    nb::object instances_running, pipelines_started;
};

StartedJobs* started = nullptr;

// The engines that run a job's pipelines: Ferrowell unless the job says otherwise.
nb::object engines_of(nb::handle job) {
    nb::object executor = cv::optional_attr(job, CV_ID("executor_type"));
    if (!executor.is_valid())
        executor = nb::borrow(CV_ID("FERROWELL"));
    return cv::attr(job, cv::equals(executor, CV_ID("FERROWELL")) ? "ferrowells" : "vortigans");
}

// Both conditions of the started-jobs wait take the job.
using JobCondition = cv::Function<"job">;

nb::object all_pipeline_instances_running(const void*, JobCondition::Args a) {
    nb::handle job = a.get<"job">();
    cv::call_method_kw(job, CV_ID("refresh"), {});
    nb::object engines = engines_of(job);
    nb::list urls;
    for (nb::handle engine : engines)
        urls.append(cv::attr(engine, CV_ID("url")));
    nb::object text = cv::call_method_kw(nb::str(", "), CV_ID("join"), {urls});
    cv::log(logger(), cv::Level::Debug, "Pipeline instance engines: %s",
            cv::truthy(text) ? text : nb::object(nb::str("none")));
    nb::object count = cv::steal_or_throw(PyLong_FromSsize_t(nb::len(engines)));
    nb::object wanted = cv::attr(job, CV_ID("number_of_instances"));
    return cv::steal_or_throw(PyObject_RichCompare(count.ptr(), wanted.ptr(), Py_EQ));
}

nb::object pipelines_started(const void*, JobCondition::Args a) {
    nb::handle job = a.get<"job">();
    cv::call_method_kw(job, CV_ID("refresh"), {});
    nb::object job_status = cv::attr(job, CV_ID("status"));
    cv::log(logger(), cv::Level::Debug, "Saw job status <%s, %s>.", cv::attr(job_status, CV_ID("status")),
            cv::attr(job_status, CV_ID("color")));
    nb::object engines = engines_of(job);
    nb::handle id_kw = CV_KW("id");
    for (nb::handle entry : cv::attr(job, CV_ID("pipeline_status"))) {
        nb::object engine = cv::call_method_kw(engines, CV_ID("get"), {cv::attr(entry, CV_ID("frw_id"))}, id_kw);
        nb::object status = cv::attr(entry, CV_ID("status"));
        cv::log(logger(), cv::Level::Debug, "Saw pipeline on engine (%s) in status %s.", cv::attr(engine, CV_ID("url")),
                status);
        // Held: reading the entry's message runs the caller's code.
        nb::object error = cv::dict_get(started->status_error, status);
        if (error.is_valid()) {
            nb::dict record;
            record["message"] = cv::attr(entry, CV_ID("message"));
            cv::raise_object(cv::call(mod->lookup(error), {record}));
        }
        if (!cv::equals(status, CV_ID("RUNNING")))
            return nb::none();
    }
    return nb::borrow(Py_True);
}

using WaitForPipelines = cv::Method<"timeout_sec=300">;
nb::object wait_for_pipelines(const void*, WaitForPipelines::Args a) {
    nb::handle self = a.self(), timeout = a.get<"timeout_sec">();
    nb::handle timeout_kw = CV_KW("timeout");
    for (nb::handle job : cv::attr(self, CV_ID("jobs"))) {
        nb::object instances = cv::attr(job, CV_ID("number_of_instances"));
        nb::object one = nb::int_(1);
        int several = PyObject_RichCompareBool(instances.ptr(), one.ptr(), Py_GT);
        if (several < 0)
            throw nb::python_error();
        cv::log(logger(), cv::Level::Debug, "Waiting for %s pipeline %s ...", instances,
                nb::str(several ? "instances" : "instance"));
        auto alone = [&] {
            nb::list l;
            l.append(job);
            return l;
        };
        cv::call(mod->lookup(CV_ID("wait_for_condition")), {started->instances_running, alone()});
        cv::log(logger(), cv::Level::Debug, "Waiting for job %s to start successfully ...",
                cv::attr(job, CV_ID("job_name")));
        cv::call(mod->lookup(CV_ID("wait_for_condition")), {started->pipelines_started, alone(), timeout}, timeout_kw);
    }
    return nb::none();
}

}  // namespace

void add_client_waits(cv::ClassBuilder& cls) {
    add_client_wait<JobStatus>(cls,
                               Poll{.read = "get_current_job_status",
                                    .path = {"status"},
                                    .waiting = "Job %s waiting for status %s ...",
                                    .seen = "Status of job (id: %s) is %s ...",
                                    .reached = "Job reached desired status after %s s.",
                                    .error = "JobInactiveError",
                                    .error_message = "Job status changed to INACTIVE_ERROR",
                                    .any_of = false},
                               "wait_for_job_status", "Block until the job's current status is `status`.");
    add_client_wait<DeploymentStatuses>(cls,
                                        Poll{.read = "get_deployment",
                                             .path = {"currentDeploymentStatus", "status"},
                                             .waiting = "Deployment %s waiting for status %s ...",
                                             .seen = "Status of deployment (id: %s) is %s ...",
                                             .reached = "Deployment reached desired status after %s s.",
                                             .error = "DeploymentInactiveError",
                                             .error_message = "Deployment status changed to INACTIVE_ERROR",
                                             .any_of = true},
                                        "wait_for_deployment_statuses",
                                        "Block until the deployment's current status is one of `statuses`.");
}

void add_create_components(cv::ClassBuilder& cls) {
    // A property's getter takes only self.
    cls.property(
        cv::fn<full_auth_token>("full_auth_token", nullptr, "Full authentication token of the first component."));
}

void add_start_jobs(cv::ClassBuilder& cls) {
    started = new StartedJobs{};  // kept for the life of the process
    nb::dict errors;
    errors["CONNECT_ERROR"] = CV_ID("ConnectError");
    errors["RUN_ERROR"] = CV_ID("RunError");
    errors["RUNNING_ERROR"] = CV_ID("RunningError");
    errors["START_ERROR"] = CV_ID("StartError");
    started->status_error = errors;
    const std::string locals = "StartJobsCommand.wait_for_pipelines.<locals>.";
    started->instances_running =
        cv::make_function(*mod, cv::fn<all_pipeline_instances_running>("all_pipeline_instances_running"),
                          locals + "all_pipeline_instances_running");
    started->pipelines_started =
        cv::make_function(*mod, cv::fn<pipelines_started>("pipelines_started"), locals + "pipelines_started");
    cls.method(cv::fn<wait_for_pipelines>("wait_for_pipelines", nullptr,
                                          "Block until every pipeline of every job in `jobs` runs."));
}

void add_job_command(cv::ClassBuilder& cls) {
    add_command_wait<JobStatus>(cls, {.client_wait = "wait_for_job_status", .id_key = "jobId"}, "wait_for_job_status",
                                "Wait for the job of this response to reach `status`.");
}

void add_deployment_command(cv::ClassBuilder& cls) {
    add_command_wait<DeploymentStatuses>(cls, {.client_wait = "wait_for_deployment_statuses", .id_key = "deploymentId"},
                                         "wait_for_deployment_statuses",
                                         "Wait for the deployment of this response to reach one of `statuses`.");
}

}  // namespace nxl
