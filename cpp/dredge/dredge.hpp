// corvanta.sdk.examples.dredge: the bulk import program.
#pragma once

#include "runtime/runtime.hpp"

namespace dredge {

// Set when the module loads.
extern cv::Module* mod;

// The parsed option `dest` of the importer's `args` (an interned name: CV_ID("table")).
nb::object opt(nb::handle self, nb::handle dest);
// "given": present with a non-empty text, or a set flag.
bool given(nb::handle self, nb::handle dest);

// The first --map-column-java item without "=", or an invalid object when
// every item has one; and the message that names such an item.
nb::object bad_java_mapping_item(nb::handle text);
nb::object bad_java_mapping_message(nb::handle item);

// Members of DredgeImporter, in class order (module.cpp puts them together).
// Their signatures, self excluded:
using SelfOnly = cv::Method<"">;
using WithOrigin = cv::Method<"origin">;
using WithPipeline = cv::Method<"pipeline">;

nb::object is_mapr(const void*, SelfOnly::Args a);
nb::object fs_target_stage(const void*, SelfOnly::Args a);
nb::object fs_executor_stage(const void*, SelfOnly::Args a);
nb::object is_compress(const void*, SelfOnly::Args a);
nb::object avro_compression_codec(const void*, SelfOnly::Args a);
nb::object delimited_compression_codec(const void*, SelfOnly::Args a);
nb::object num_of_threads(const void*, SelfOnly::Args a);
nb::object hive_table_name(const void*, SelfOnly::Args a);
nb::object no_more_data(const void*, WithOrigin::Args a);
nb::object set_hikary_configs(const void*, WithOrigin::Args a);
nb::object read_from_query(const void*, SelfOnly::Args a);
nb::object read_from_table(const void*, SelfOnly::Args a);
nb::object write_to_hdfs(const void*, SelfOnly::Args a);
nb::object write_to_hive(const void*, SelfOnly::Args a);
nb::object calculate_target_dir(const void*, SelfOnly::Args a);
nb::object prepare_parameters(const void*, WithPipeline::Args a);
nb::object processing_fragment(const void*, SelfOnly::Args a);
nb::object destination_fragment(const void*, SelfOnly::Args a);

}  // namespace dredge
