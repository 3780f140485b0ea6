export declare const schemaPath: string;
export declare const typesPath: string;
export declare function documentTypes(schema: unknown, source?: string): string;
